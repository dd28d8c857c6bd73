#include "mls/group/state_store.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "mls/codec/hex.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/group/epoch.h"
#include "mls/group/group_data.h"
#include "mls/storage/json_codec.h"
#include "support/try.h"

namespace mls::group {
namespace {

using detail::GroupData;
using nlohmann::json;
using storage::GroupDataType;

json hex(ByteSpan bytes) { return json(to_hex(bytes)); }

template <typename T>
json tls_hex(const T& value) {
  Writer w;
  value.encode(w);
  return json(to_hex(w.bytes()));
}

Result<Bytes> bytes_of(const json& j, const char* what) {
  if (!j.is_string()) return error(std::string("stored ") + what + ": not hex");
  auto b = from_hex(j.get_ref<const std::string&>());
  if (!b) return error(std::string("stored ") + what + ": " + b.error());
  return b;
}

Result<Secret> secret_of(const json& j, const char* what) {
  QUV_ASSIGN_OR_RETURN(Bytes b, bytes_of(j, what));
  return Secret(std::move(b));
}

Result<const json*> member(const json& j, const char* key) {
  if (!j.is_object()) return error("stored group: not an object");
  auto it = j.find(key);
  if (it == j.end()) return error(std::string("stored group: missing ") + key);
  return &*it;
}

template <typename T>
Result<T> tls_of(const json& j, const char* what) {
  QUV_ASSIGN_OR_RETURN(Bytes b, bytes_of(j, what));
  auto v = decode_all<T>(b);
  if (!v) return error(std::string("stored ") + what + ": " + v.error());
  return v;
}

const char* const kSecretNames[] = {
    "sender_data",         "exporter",   "external",
    "confirmation_key",    "membership", "resumption_psk",
    "epoch_authenticator", "init"};

// The kept secrets in the order of kSecretNames.
template <typename Secrets>
auto secret_slot(Secrets& s, int i) {
  decltype(&s.init_secret) slots[] = {
      &s.sender_data_secret,  &s.exporter_secret, &s.external_secret,
      &s.confirmation_key,    &s.membership_key,  &s.resumption_psk,
      &s.epoch_authenticator, &s.init_secret};
  return slots[i];
}

json private_keys_json(const GroupData& d) {
  json keys = json::array();
  for (const auto& [node, key] : d.private_keys)
    keys.push_back(json::array({node.value(), to_hex(key.span())}));
  return keys;
}

Result<std::map<NodeIndex, Secret>> private_keys_of(const json& j) {
  if (!j.is_array()) return error("stored key pairs: not a list");
  std::map<NodeIndex, Secret> out;
  for (const json& entry : j) {
    if (!entry.is_array() || entry.size() != 2 ||
        !entry[0].is_number_unsigned())
      return error("stored key pairs: bad entry");
    QUV_ASSIGN_OR_RETURN(Secret key, secret_of(entry[1], "key pair"));
    out.emplace(NodeIndex{entry[0].get<uint32_t>()}, std::move(key));
  }
  return out;
}

// The kept resumption PSKs as [epoch, secret] pairs, oldest first.
json resumption_psks_json(const GroupData& d) {
  json list = json::array();
  for (const auto& [epoch, psk] : d.resumption_psks)
    list.push_back(json::array({epoch, to_hex(psk.span())}));
  return list;
}

// Reads the kept resumption PSKs of a state at `epoch`. A state written
// before they were kept has an empty list. Each must be of an earlier epoch;
// the oldest beyond `limit` are dropped.
Result<std::map<uint64_t, Secret>> resumption_psks_of(const json& j,
                                                      uint64_t epoch,
                                                      uint32_t limit) {
  if (!j.is_array()) return error("stored resumption psks: not a list");
  std::map<uint64_t, Secret> out;
  for (const json& entry : j) {
    if (!entry.is_array() || entry.size() != 2 ||
        !entry[0].is_number_unsigned())
      return error("stored resumption psks: bad entry");
    const uint64_t e = entry[0].get<uint64_t>();
    if (e >= epoch) return error("stored resumption psks: not a past epoch");
    QUV_ASSIGN_OR_RETURN(Secret psk, secret_of(entry[1], "resumption psk"));
    if (!out.emplace(e, std::move(psk)).second)
      return error("stored resumption psks: duplicate epoch");
  }
  detail::trim_resumption_psks(out, limit);
  return out;
}

json proposals_json(const GroupData& d) {
  json list = json::array();
  for (const detail::QueuedProposal& p : d.proposals) {
    list.push_back(json{{"ref", to_hex(p.ref)},
                        {"proposal", tls_hex(p.proposal)},
                        {"sender", p.sender_leaf ? json(p.sender_leaf->value())
                                                 : json(nullptr)}});
  }
  return list;
}

Result<detail::QueuedProposal> proposal_of(const json& j) {
  detail::QueuedProposal p;
  QUV_ASSIGN_OR_RETURN(const json* ref, member(j, "ref"));
  QUV_ASSIGN_OR_RETURN(p.ref, bytes_of(*ref, "proposal ref"));
  QUV_ASSIGN_OR_RETURN(const json* body, member(j, "proposal"));
  QUV_ASSIGN_OR_RETURN(p.proposal, tls_of<Proposal>(*body, "proposal"));
  QUV_ASSIGN_OR_RETURN(const json* sender, member(j, "sender"));
  if (sender->is_number_unsigned())
    p.sender_leaf = LeafIndex{sender->get<uint32_t>()};
  else if (!sender->is_null())
    return error("stored proposal: bad sender");
  return p;
}

// Reads the TLS encoding of a ratchet tree from its hex digits without
// decoding them all: lengths are read and the bodies skipped. Over a source
// that brings the digits in pieces, only a window of them is held: those
// from the last mark on, or from the position reached. A large tree has
// tens of thousands of nodes to walk through: the reads give false on
// failure and keep the first failure's text (error()), without building a
// result for each.
class HexCursor {
 public:
  // Asked for the digits from `from` on, at least up to `end` (`from` <
  // `end` <= the total), gives all it has from `from` on.
  using More = std::function<Result<std::string_view>(size_t from, size_t end)>;
  explicit HexCursor(std::string_view hex) : hex_(hex), total_(hex.size()) {}
  // `total` digits, brought by `more` as they are needed.
  HexCursor(size_t total, More more) : total_(total), more_(std::move(more)) {}
  size_t pos() const { return pos_; }
  bool at(size_t end) const { return pos_ >= end; }
  size_t total() const { return total_; }
  const std::string& error() const { return error_; }
  // The digits from here on are held until they are asked for (digits).
  void mark() { mark_ = pos_; }
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // The digits [from, to), from the last mark on; to <= total.
  bool digits(size_t from, size_t to, std::string_view& out) {
    if (from < mark_ || to < from) return fail("stored tree: digits not held");
    if (!have(to)) return false;
    out = hex_.substr(from - base_, to - from);
    return true;
  }

  bool byte(uint8_t& out) {
    if (total_ - pos_ < 2) return fail("stored tree: truncated");
    if (!have(pos_ + 2)) return false;
    const size_t at = pos_ - base_;
    const int hi = digit(hex_[at]), lo = digit(hex_[at + 1]);
    if ((hi | lo) < 0) return fail("stored tree: not hex");
    pos_ += 2;
    out = static_cast<uint8_t>(hi << 4 | lo);
    return true;
  }
  // A variable-length integer (RFC 9420 §2.1.2), minimality not checked.
  bool varint(size_t& out) {
    uint8_t first = 0;
    if (!byte(first)) return false;
    const int prefix = first >> 6;
    if (prefix == 3) return fail("stored tree: bad length");
    out = first & 0x3f;
    for (int i = 1; i < (1 << prefix); ++i) {
      uint8_t b = 0;
      if (!byte(b)) return false;
      out = out << 8 | b;
    }
    return true;
  }
  // Skipped digits are not read.
  bool skip(size_t bytes) {
    if ((total_ - pos_) / 2 < bytes) return fail("stored tree: truncated");
    pos_ += 2 * bytes;
    return true;
  }
  bool skip_vector() {
    size_t n = 0;
    return varint(n) && skip(n);
  }

 private:
  // The value of a hex digit (either case), or -1.
  static int digit(char c) {
    static constexpr auto kValue = [] {
      std::array<int8_t, 256> t{};
      t.fill(-1);
      for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<int8_t>(d);
      for (int d = 0; d < 6; ++d) {
        t['a' + d] = static_cast<int8_t>(10 + d);
        t['A' + d] = static_cast<int8_t>(10 + d);
      }
      return t;
    }();
    return kValue[static_cast<unsigned char>(c)];
  }
  bool have(size_t end) {
    if (end <= base_ + hex_.size()) return true;
    if (!more_ || end > total_) return fail("stored tree: truncated");
    const size_t from = std::min(mark_, pos_);
    auto brought = more_(from, end);
    if (!brought) {
      if (error_.empty()) error_ = brought.error();
      return false;
    }
    hex_ = *brought;
    base_ = from;
    return base_ + hex_.size() >= end || fail("stored tree: truncated");
  }
  std::string_view hex_;  // the digits held, from base_ on
  size_t base_ = 0;
  size_t total_;
  More more_;
  size_t pos_ = 0;
  size_t mark_ = std::numeric_limits<size_t>::max();
  std::string error_;
};

// Skips one LeafNode (RFC 9420 §7.2).
bool skip_leaf(HexCursor& c) {
  if (!c.skip_vector() ||  // encryption_key
      !c.skip_vector() ||  // signature_key
      !c.skip(2) ||        // credential_type; every kind is one vector
      !c.skip_vector())
    return false;
  for (int i = 0; i < 5; ++i)  // capabilities
    if (!c.skip_vector()) return false;
  uint8_t source = 0;
  if (!c.byte(source)) return false;
  if (source == 1) {
    if (!c.skip(16)) return false;  // lifetime
  } else if (source == 3) {
    if (!c.skip_vector()) return false;  // parent_hash
  } else if (source != 2) {
    return c.fail("stored tree: unknown leaf_node_source");
  }
  return c.skip_vector() &&  // extensions
         c.skip_vector();    // signature
}

bool skip_parent(HexCursor& c) {
  return c.skip_vector() &&  // encryption_key
         c.skip_vector() &&  // parent_hash
         c.skip_vector();    // unmerged_leaves
}

// The tree of a stored encoding, taken over (the tree keeps the encoding it
// reads its nodes from), with its hashes computed.
Result<RatchetTree> stored_tree_of(Bytes encoding) {
  auto tree = RatchetTree::decode_owned(std::move(encoding));
  if (!tree) return error("stored tree: " + tree.error());
  tree->warm_hashes();
  return tree;
}

// The leaf at `leaf_index` of the tree whose encoding `c` reads, from the
// lengths of the nodes before it; nullopt when it is blank or beyond the
// tree.
Result<std::optional<LeafNode>> find_leaf(HexCursor& c, LeafIndex leaf_index) {
  auto failed = [&] { return error(c.error()); };
  size_t length = 0;
  if (!c.varint(length)) return failed();
  if ((c.total() - c.pos()) / 2 < length)
    return error("stored tree: truncated");
  const size_t end = c.pos() + 2 * length;
  const uint64_t wanted = 2 * uint64_t{leaf_index.value()};
  for (uint64_t node = 0; !c.at(end); ++node) {
    uint8_t present = 0;
    if (!c.byte(present)) return failed();
    if (present == 0) {
      if (node == wanted) return std::optional<LeafNode>();
      continue;
    }
    if (present != 1) return error("stored tree: bad presence byte");
    uint8_t type = 0;
    if (!c.byte(type)) return failed();
    if (node % 2 == 1) {
      if (type != 2) return error("stored tree: node type out of place");
      if (!skip_parent(c)) return failed();
      continue;
    }
    if (type != 1) return error("stored tree: node type out of place");
    const size_t start = c.pos();
    if (node == wanted) c.mark();
    if (!skip_leaf(c)) return failed();
    if (node != wanted) continue;
    std::string_view digits;
    if (!c.digits(start, c.pos(), digits)) return failed();
    QUV_ASSIGN_OR_RETURN(Bytes bytes, from_hex(digits));
    auto decoded = decode_all<LeafNode>(bytes);
    if (!decoded) return error("stored tree: " + decoded.error());
    return std::optional<LeafNode>(std::move(*decoded));
  }
  return std::optional<LeafNode>();
}

// The stored tree row's hex digits, read whole, for a state loaded with
// TreeLoad::kLeaves outside a write transaction.
class HexStoredTree final : public detail::StoredTree {
 public:
  explicit HexStoredTree(std::string hex) : hex_(std::move(hex)) {}

  Result<std::optional<LeafNode>> leaf(LeafIndex leaf_index) const override {
    HexCursor c(hex_);
    return find_leaf(c, leaf_index);
  }

  Result<RatchetTree> decode() const override {
    QUV_ASSIGN_OR_RETURN(Bytes bytes, from_hex(hex_));
    return stored_tree_of(std::move(bytes));
  }

 private:
  std::string hex_;
};

// The stored tree row read in place, as far as a leaf lookup gets: finding
// a leaf reads the row up to that leaf, in pieces of growing size, and holds
// only the piece it is in. A row in another form of the same JSON string
// than plain digits between quotes (escapes, white space) is read whole
// through the codec instead. Reads only inside the write transaction it was
// loaded in (RowReader).
class RowStoredTree final : public detail::StoredTree {
 public:
  explicit RowStoredTree(storage::RowReader row) : row_(std::move(row)) {}

  Result<std::optional<LeafNode>> leaf(LeafIndex leaf_index) const override {
    if (row_.length() >= 2) {
      auto found = leaf_in_place(leaf_index);
      if (found) return found;
    }
    QUV_ASSIGN_OR_RETURN(const std::string hex, whole_hex());
    HexCursor c(hex);
    return find_leaf(c, leaf_index);
  }

  Result<RatchetTree> decode() const override {
    QUV_ASSIGN_OR_RETURN(auto plain, row_.read_hex());
    Bytes bytes;
    if (plain) {
      bytes = std::move(*plain);
    } else {
      QUV_ASSIGN_OR_RETURN(const std::string hex, whole_hex());
      QUV_ASSIGN_OR_RETURN(bytes, from_hex(hex));
    }
    return stored_tree_of(std::move(bytes));
  }

 private:
  static constexpr size_t kFirstRead = 16384;
  static constexpr size_t kLargestRead = 262144;

  Result<std::optional<LeafNode>> leaf_in_place(LeafIndex leaf_index) const {
    QUV_ASSIGN_OR_RETURN(auto stream, row_.stream());
    const size_t length = row_.length();
    char quote = 0;
    QUV_TRY(stream.read(0, 1, &quote));
    if (quote != '"') return error("stored tree: not a hex string");
    // held: the digits [base, base + held.size()); digit d is the row's
    // byte d + 1.
    std::string held;
    size_t base = 0, piece = kFirstRead;
    HexCursor c(
        length - 2, [&](size_t from, size_t end) -> Result<std::string_view> {
          // Digits before `from` are let go; past the window, it starts anew.
          if (from > base + held.size())
            held.clear();
          else
            held.erase(0, from - base);
          base = from;
          const size_t digits = length - 2, have = base + held.size();
          const size_t n = std::min(digits - have, std::max(end - have, piece));
          // The closing quote is read with the last digits.
          const bool last = have + n == digits;
          const size_t old = held.size();
          held.resize(old + n + (last ? 1 : 0));
          QUV_TRY(stream.read(have + 1, held.size() - old, held.data() + old));
          if (last) {
            if (held.back() != '"')
              return error("stored tree: not a hex string");
            held.pop_back();
          }
          piece = std::min(2 * piece, kLargestRead);
          return std::string_view(held);
        });
    return find_leaf(c, leaf_index);
  }

  // The hex digits of the row read whole as one JSON string.
  Result<std::string> whole_hex() const {
    std::string text(row_.length(), '\0');
    QUV_TRY(row_.read(0, text.size(), text.data()));
    QUV_ASSIGN_OR_RETURN(const json value, storage::decode_json(text));
    if (!value.is_string()) return error("stored tree: not a hex string");
    return value.get<std::string>();
  }

  storage::RowReader row_;
};

// The rows of one state, keyed by data type name; proposals and key pairs
// included, so that a pending commit can nest a whole state.
json state_json(const GroupData& d, bool with_tree = true) {
  json secrets = json::object();
  for (int i = 0; i < 8; ++i)
    secrets[kSecretNames[i]] = to_hex(secret_slot(d.secrets, i)->span());
  return json{
      {"join_group_config", d.config.to_json()},
      {"tree", with_tree ? tls_hex(*d.tree) : json(nullptr)},
      {"interim_transcript_hash", hex(d.interim_transcript_hash)},
      {"context", tls_hex(d.context)},
      {"confirmation_tag", hex(d.confirmation_tag)},
      {"group_state",
       json{{"active", d.active},
            {"pending", d.pending_commit ? state_json(*d.pending_commit)
                                         : json(nullptr)}}},
      // A group we were removed from has no message secrets left.
      {"message_secrets", d.active ? tls_hex(d.secret_tree) : json(nullptr)},
      {"resumption_psk_store", resumption_psks_json(d)},
      {"own_leaf_index", d.own_leaf.value()},
      {"use_ratchet_tree_extension", d.config.use_ratchet_tree_extension},
      {"group_epoch_secrets", secrets},
      {"key_pairs", private_keys_json(d)},
      {"proposals", proposals_json(d)},
  };
}

// `tree`, when given, is the tree's encoding, read from its own row and
// taken over; a
// nested state (a pending commit) holds its tree as a member. With
// TreeLoad::kSkip the top state's tree is left out.
Result<std::shared_ptr<GroupData>> state_of(const json& j,
                                            Bytes* tree = nullptr,
                                            TreeLoad load = TreeLoad::kFull) {
  auto d = std::make_shared<GroupData>();
  QUV_ASSIGN_OR_RETURN(const json* config, member(j, "join_group_config"));
  QUV_ASSIGN_OR_RETURN(d->config, JoinConfig::from_json(*config));
  Bytes tree_member;
  if (tree == nullptr && load == TreeLoad::kFull) {
    QUV_ASSIGN_OR_RETURN(const json* encoded, member(j, "tree"));
    QUV_ASSIGN_OR_RETURN(tree_member, bytes_of(*encoded, "tree"));
    tree = &tree_member;
  }
  if (load == TreeLoad::kFull && tree != nullptr) {
    QUV_ASSIGN_OR_RETURN(RatchetTree decoded, stored_tree_of(std::move(*tree)));
    d->tree = std::make_shared<const RatchetTree>(std::move(decoded));
  }
  QUV_ASSIGN_OR_RETURN(const json* interim,
                       member(j, "interim_transcript_hash"));
  QUV_ASSIGN_OR_RETURN(d->interim_transcript_hash,
                       bytes_of(*interim, "interim transcript hash"));
  QUV_ASSIGN_OR_RETURN(const json* context, member(j, "context"));
  QUV_ASSIGN_OR_RETURN(d->context, tls_of<GroupContext>(*context, "context"));
  QUV_ASSIGN_OR_RETURN(const json* tag, member(j, "confirmation_tag"));
  QUV_ASSIGN_OR_RETURN(d->confirmation_tag, bytes_of(*tag, "confirmation tag"));
  QUV_ASSIGN_OR_RETURN(const json* state, member(j, "group_state"));
  QUV_ASSIGN_OR_RETURN(const json* active, member(*state, "active"));
  if (!active->is_boolean()) return error("stored group state: bad active");
  d->active = active->get<bool>();
  QUV_ASSIGN_OR_RETURN(const json* pending, member(*state, "pending"));
  if (!pending->is_null()) {
    QUV_ASSIGN_OR_RETURN(d->pending_commit, state_of(*pending));
  }
  QUV_ASSIGN_OR_RETURN(const json* ratchets, member(j, "message_secrets"));
  if (d->active || !ratchets->is_null()) {
    QUV_ASSIGN_OR_RETURN(d->secret_tree,
                         tls_of<SecretTree>(*ratchets, "message secrets"));
  }
  QUV_ASSIGN_OR_RETURN(const json* own, member(j, "own_leaf_index"));
  if (!own->is_number_unsigned()) return error("stored own leaf: bad index");
  d->own_leaf = LeafIndex{own->get<uint32_t>()};
  QUV_ASSIGN_OR_RETURN(const json* secrets, member(j, "group_epoch_secrets"));
  for (int i = 0; i < 8; ++i) {
    QUV_ASSIGN_OR_RETURN(const json* s, member(*secrets, kSecretNames[i]));
    QUV_ASSIGN_OR_RETURN(*secret_slot(d->secrets, i),
                         secret_of(*s, kSecretNames[i]));
  }
  QUV_ASSIGN_OR_RETURN(const json* resumption,
                       member(j, "resumption_psk_store"));
  QUV_ASSIGN_OR_RETURN(d->resumption_psks,
                       resumption_psks_of(*resumption, d->context.epoch,
                                          d->config.resumption_psks));
  QUV_ASSIGN_OR_RETURN(const json* keys, member(j, "key_pairs"));
  QUV_ASSIGN_OR_RETURN(d->private_keys, private_keys_of(*keys));
  QUV_ASSIGN_OR_RETURN(const json* proposals, member(j, "proposals"));
  if (!proposals->is_array()) return error("stored proposals: not a list");
  for (const json& p : *proposals) {
    QUV_ASSIGN_OR_RETURN(auto q, proposal_of(p));
    d->proposals.push_back(std::move(q));
  }
  if (d->active && d->tree && d->tree->leaf(d->own_leaf) == nullptr)
    return error("stored group: own leaf missing");
  return d;
}

// The data types written one row each, in the order state_json names them.
const std::pair<const char*, GroupDataType> kRows[] = {
    {"join_group_config", GroupDataType::kJoinGroupConfig},
    {"tree", GroupDataType::kTree},
    {"interim_transcript_hash", GroupDataType::kInterimTranscriptHash},
    {"context", GroupDataType::kContext},
    {"confirmation_tag", GroupDataType::kConfirmationTag},
    {"group_state", GroupDataType::kGroupState},
    {"message_secrets", GroupDataType::kMessageSecrets},
    {"resumption_psk_store", GroupDataType::kResumptionPskStore},
    {"own_leaf_index", GroupDataType::kOwnLeafIndex},
    {"use_ratchet_tree_extension", GroupDataType::kUseRatchetTreeExtension},
    {"group_epoch_secrets", GroupDataType::kGroupEpochSecrets},
};

}  // namespace

Status save_group(storage::Store& store, const GroupState& state,
                  const GroupState* previous) {
  if (!state.valid()) return error("save group: no state");
  const GroupData& d = state.data();
  const bool same_tree = previous != nullptr && previous->valid() &&
                         previous->data().tree == d.tree &&
                         previous->group_id() == d.context.group_id;
  // A state loaded without its tree has the stored one.
  if (d.tree == nullptr && !same_tree) {
    return error("save group: the state has no tree");
  }
  ByteSpan id = d.context.group_id;

  // The key pairs of the epoch stored before, if it was another one, go.
  QUV_ASSIGN_OR_RETURN(auto old_context,
                       store.read_group_data(id, GroupDataType::kContext));
  QUV_ASSIGN_OR_RETURN(auto old_leaf,
                       store.read_group_data(id, GroupDataType::kOwnLeafIndex));
  if (old_context && old_leaf && old_leaf->is_number_unsigned()) {
    auto old = tls_of<GroupContext>(*old_context, "context");
    if (old && old->epoch != d.context.epoch) {
      QUV_TRY(store.delete_epoch_key_pairs(id, old->epoch,
                                           old_leaf->get<uint32_t>()));
    }
  }

  json rows = state_json(d, /*with_tree=*/false);
  for (const auto& [name, type] : kRows) {
    if (type != GroupDataType::kTree) {
      QUV_TRY(store.write_group_data(id, type, rows[name]));
    } else if (!same_tree) {
      // Encoded in pieces as they are written: a large tree is never
      // held encoded whole beside its decoded form.
      const size_t size = d.tree->encoded_size();
      QUV_TRY(store.write_group_bytes(id, type, size, [&](const auto& put) {
        d.tree->encode_in_pieces(size, put);
      }));
    }
  }
  QUV_TRY(store.write_epoch_key_pairs(id, d.context.epoch, d.own_leaf.value(),
                                      rows["key_pairs"]));
  if (!same_tree) {
    QUV_TRY(store.delete_own_leaf_nodes(id));
    if (const LeafNode* leaf = d.tree->leaf(d.own_leaf))
      QUV_TRY(store.append_own_leaf_node(id, tls_hex(*leaf)));
  }
  QUV_TRY(store.clear_proposal_queue(id));
  for (const json& p : rows["proposals"]) {
    QUV_ASSIGN_OR_RETURN(Bytes ref, bytes_of(p["ref"], "proposal ref"));
    QUV_TRY(store.queue_proposal(id, ref, p));
  }
  return {};
}

Result<std::optional<GroupState>> load_group(storage::Store& store,
                                             ByteSpan group_id,
                                             TreeLoad tree_load) {
  QUV_ASSIGN_OR_RETURN(
      auto context, store.read_group_data(group_id, GroupDataType::kContext));
  if (!context) return std::optional<GroupState>();
  json rows = json::object();
  std::optional<Bytes> tree;
  std::shared_ptr<const detail::StoredTree> stored;
  for (const auto& [name, type] : kRows) {
    if (type == GroupDataType::kTree) {
      if (tree_load == TreeLoad::kSkip) continue;
      if (tree_load == TreeLoad::kLeaves) {
        // Kept as its digits: the sender's leaf is found by reading lengths
        // alone, and nothing else of a large tree is decoded. Inside a
        // write transaction only the digits up to that leaf are read.
        if (store.in_transaction()) {
          QUV_ASSIGN_OR_RETURN(auto row,
                               store.group_data_reader(group_id, type));
          if (row) {
            stored = std::make_shared<RowStoredTree>(std::move(*row));
            continue;
          }
        }
        QUV_ASSIGN_OR_RETURN(auto hex, store.read_group_hex(group_id, type));
        if (!hex) return error("stored group: no tree row");
        stored = std::make_shared<HexStoredTree>(std::move(*hex));
        continue;
      }
      QUV_ASSIGN_OR_RETURN(tree, store.read_group_bytes(group_id, type));
      if (!tree) return error("stored group: no tree row");
      // A large tree's pages filled SQLite's cache: its memory goes to the
      // operation that follows.
      store.release_cache();
      continue;
    }
    QUV_ASSIGN_OR_RETURN(auto row, store.read_group_data(group_id, type));
    if (!row) return error(std::string("stored group: no ") + name + " row");
    rows[name] = std::move(*row);
  }
  QUV_ASSIGN_OR_RETURN(auto ctx,
                       tls_of<GroupContext>(rows["context"], "context"));
  if (!rows["own_leaf_index"].is_number_unsigned())
    return error("stored own leaf: bad index");
  QUV_ASSIGN_OR_RETURN(auto keys, store.read_epoch_key_pairs(
                                      group_id, ctx.epoch,
                                      rows["own_leaf_index"].get<uint32_t>()));
  rows["key_pairs"] = keys ? std::move(*keys) : json::array();
  QUV_ASSIGN_OR_RETURN(auto queued, store.queued_proposals(group_id));
  rows["proposals"] = json::array();
  for (auto& [ref, proposal] : queued) rows["proposals"].push_back(proposal);
  QUV_ASSIGN_OR_RETURN(auto data,
                       state_of(rows, tree ? &*tree : nullptr,
                                stored ? TreeLoad::kSkip : tree_load));
  // Our own leaf is not looked up here: for most members of a large group
  // it lies far into the row. It is checked when the tree is decoded whole.
  if (stored) data->stored_tree = std::move(stored);
  return std::optional<GroupState>(GroupState(std::move(data)));
}

Result<bool> group_exists(storage::Store& store, ByteSpan group_id) {
  QUV_ASSIGN_OR_RETURN(
      auto context, store.read_group_data(group_id, GroupDataType::kContext));
  return context.has_value();
}

Status save_join_config(storage::Store& store, ByteSpan group_id,
                        const JoinConfig& config) {
  QUV_TRY(store.write_group_data(group_id, GroupDataType::kJoinGroupConfig,
                                 config.to_json()));
  return store.write_group_data(group_id,
                                GroupDataType::kUseRatchetTreeExtension,
                                json(config.use_ratchet_tree_extension));
}

Status save_key_package(storage::Store& store, const KeyPackageBundle& b) {
  json bundle{{"key_package", to_hex(b.key_package)},
              {"init_priv", to_hex(b.init_private_key.span())},
              {"encryption_priv", to_hex(b.encryption_private_key.span())},
              {"last_resort", b.last_resort}};
  return store.write_key_package(b.ref, bundle);
}

Result<std::optional<KeyPackageBundle>> load_key_package(storage::Store& store,
                                                         ByteSpan ref) {
  QUV_ASSIGN_OR_RETURN(auto row, store.read_key_package(ref));
  if (!row) return std::optional<KeyPackageBundle>();
  KeyPackageBundle b;
  b.ref = Bytes(ref.begin(), ref.end());
  QUV_ASSIGN_OR_RETURN(const json* kp, member(*row, "key_package"));
  QUV_ASSIGN_OR_RETURN(b.key_package, bytes_of(*kp, "key package"));
  QUV_ASSIGN_OR_RETURN(const json* init, member(*row, "init_priv"));
  QUV_ASSIGN_OR_RETURN(b.init_private_key, secret_of(*init, "init key"));
  QUV_ASSIGN_OR_RETURN(const json* enc, member(*row, "encryption_priv"));
  QUV_ASSIGN_OR_RETURN(b.encryption_private_key,
                       secret_of(*enc, "encryption key"));
  QUV_ASSIGN_OR_RETURN(const json* last, member(*row, "last_resort"));
  if (!last->is_boolean()) return error("stored key package: bad last_resort");
  b.last_resort = last->get<bool>();
  return std::optional<KeyPackageBundle>(std::move(b));
}

Status delete_key_package(storage::Store& store, ByteSpan ref) {
  return store.delete_key_package(ref);
}

}  // namespace mls::group
