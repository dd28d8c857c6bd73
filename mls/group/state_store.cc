/*
 * Turns group states and key package bundles into JSON rows of the storage layer and reads them
 * back. On save, state_json builds one JSON object for a state with bytes as hex and TLS values
 * hex-encoded. save_group then writes each kRows entry as its own row, and writes the key pairs,
 * own leaf node and proposal queue through their own store calls. On load, load_group gathers
 * those rows back into one object of the same shape, and state_of decodes and checks it; a pending
 * commit is nested whole inside the group_state member. When the stored state is passed in, a save
 * compares JSON rows with it and skips every row that is equal.
 */
#include "mls/group/state_store.h"

#include <string>
#include <utility>

#include "mls/codec/hex.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/group/epoch.h"
#include "mls/group/group_data.h"
#include "mls/group/stored_tree.h"
#include "mls/storage/json_codec.h"
#include "support/try.h"

namespace mls::group {
namespace {

using detail::GroupData;
using nlohmann::json;
using storage::GroupDataType;

json hex(ByteSpan bytes) { return json(to_hex(bytes)); }

// Encodes `value` in its TLS form and stores the bytes as one hex string.
template <typename T>
json tls_hex(const T& value) {
  Writer w;
  value.encode(w);
  return json(to_hex(w.bytes()));
}

// `what` names the field in the error text. A value that is not a JSON string, or whose hex does
// not parse, is an error rather than empty bytes.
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

// The returned pointer points into `j` and is valid only while `j` lives. A missing key is an
// error, so every member read through this is required.
Result<const json*> member(const json& j, const char* key) {
  if (!j.is_object()) return error("stored group: not an object");
  auto it = j.find(key);
  if (it == j.end()) return error(std::string("stored group: missing ") + key);
  return &*it;
}

// Hex-decodes `j`, then decodes the bytes with decode_all; either failure is reported under
// `what`.
template <typename T>
Result<T> tls_of(const json& j, const char* what) {
  QUV_ASSIGN_OR_RETURN(Bytes b, bytes_of(j, what));
  auto v = decode_all<T>(b);
  if (!v) return error(std::string("stored ") + what + ": " + v.error());
  return v;
}

// The eight epoch secret names. Both loops over the secrets use the count 8 and this order, which
// must match the slots in secret_slot.
const char* const kSecretNames[] = {
    "sender_data",         "exporter",   "external",
    "confirmation_key",    "membership", "resumption_psk",
    "epoch_authenticator", "init"};

// The kept secrets in the order of kSecretNames.
template <typename Secrets>
auto secret_slot(Secrets& s, int i) {
  // The array holds pointers of the member's own type, so a const Secrets gives const pointers for
  // writing JSON and a non-const one gives writable slots for loading. `i` must be 0 to 7.
  decltype(&s.init_secret) slots[] = {
      &s.sender_data_secret,  &s.exporter_secret, &s.external_secret,
      &s.confirmation_key,    &s.membership_key,  &s.resumption_psk,
      &s.epoch_authenticator, &s.init_secret};
  return slots[i];
}

// One [node index, hex key] pair per key, in ascending node order because private_keys is a
// std::map.
json private_keys_json(const GroupData& d) {
  json keys = json::array();
  for (const auto& [node, key] : d.private_keys)
    keys.push_back(json::array({node.value(), to_hex(key.span())}));
  return keys;
}

Result<std::map<NodeIndex, Secret>> private_keys_of(const json& j) {
  if (!j.is_array()) return error("stored key pairs: not a list");
  std::map<NodeIndex, Secret> out;
  // Each entry must be a two-element array whose first item is an unsigned number. If a node index
  // appears twice, emplace keeps the first key and the later one is ignored.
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
  // The map is ordered by epoch, so the list comes out in ascending epoch order.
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
    // For a state at epoch 5, entries of epochs 3 and 4 are accepted. An entry of epoch 5 or later
    // fails, and a second entry of epoch 4 fails as a duplicate.
    const uint64_t e = entry[0].get<uint64_t>();
    if (e >= epoch) return error("stored resumption psks: not a past epoch");
    QUV_ASSIGN_OR_RETURN(Secret psk, secret_of(entry[1], "resumption psk"));
    if (!out.emplace(e, std::move(psk)).second)
      return error("stored resumption psks: duplicate epoch");
  }
  detail::trim_resumption_psks(out, limit);
  return out;
}

// A proposal without a sender leaf is written with a null sender, which proposal_of reads back as
// no sender.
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
  // An unsigned number becomes the sender leaf and null leaves it empty; any other JSON type is an
  // error.
  if (sender->is_number_unsigned())
    p.sender_leaf = LeafIndex{sender->get<uint32_t>()};
  else if (!sender->is_null())
    return error("stored proposal: bad sender");
  return p;
}

// The rows of one state, keyed by data type name; proposals and key pairs
// included, so that a pending commit can nest a whole state.
json state_json(const GroupData& d, bool with_tree = true) {
  json secrets = json::object();
  for (int i = 0; i < 8; ++i)
    secrets[kSecretNames[i]] = to_hex(secret_slot(d.secrets, i)->span());
  // Every kRows name appears here, and so do "key_pairs" and "proposals", which save_group writes
  // through their own store calls. The nested pending state is built with the default with_tree,
  // so it always carries its tree inline.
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
  // The join config is read first because its resumption PSK limit is needed further down.
  auto d = std::make_shared<GroupData>();
  QUV_ASSIGN_OR_RETURN(const json* config, member(j, "join_group_config"));
  QUV_ASSIGN_OR_RETURN(d->config, JoinConfig::from_json(*config));
  Bytes tree_member;
  // No separate tree was given, which is the case for a nested pending commit, so the tree comes
  // from this object's own "tree" member.
  if (tree == nullptr && load == TreeLoad::kFull) {
    QUV_ASSIGN_OR_RETURN(const json* encoded, member(j, "tree"));
    QUV_ASSIGN_OR_RETURN(tree_member, bytes_of(*encoded, "tree"));
    tree = &tree_member;
  }
  // With kSkip (which load_group also passes when it keeps the stored tree), d->tree stays null
  // and the tree-hash and own-leaf checks below do not run.
  if (load == TreeLoad::kFull && tree != nullptr) {
    QUV_ASSIGN_OR_RETURN(RatchetTree decoded,
                         detail::decode_stored_tree(std::move(*tree)));
    d->tree = std::make_shared<const RatchetTree>(std::move(decoded));
  }
  QUV_ASSIGN_OR_RETURN(const json* interim,
                       member(j, "interim_transcript_hash"));
  QUV_ASSIGN_OR_RETURN(d->interim_transcript_hash,
                       bytes_of(*interim, "interim transcript hash"));
  QUV_ASSIGN_OR_RETURN(const json* context, member(j, "context"));
  QUV_ASSIGN_OR_RETURN(d->context, tls_of<GroupContext>(*context, "context"));
  // The context must be decoded before this point: a decoded tree must match the tree hash that
  // the context records.
  if (d->tree)
    QUV_TRY(detail::check_stored_tree(*d->tree, d->context.tree_hash));
  QUV_ASSIGN_OR_RETURN(const json* tag, member(j, "confirmation_tag"));
  QUV_ASSIGN_OR_RETURN(d->confirmation_tag, bytes_of(*tag, "confirmation tag"));
  QUV_ASSIGN_OR_RETURN(const json* state, member(j, "group_state"));
  QUV_ASSIGN_OR_RETURN(const json* active, member(*state, "active"));
  if (!active->is_boolean()) return error("stored group state: bad active");
  d->active = active->get<bool>();
  QUV_ASSIGN_OR_RETURN(const json* pending, member(*state, "pending"));
  if (!pending->is_null()) {
    // A nested pending commit is loaded with the defaults, so its inline tree is decoded and
    // checked in full.
    QUV_ASSIGN_OR_RETURN(d->pending_commit, state_of(*pending));
  }
  QUV_ASSIGN_OR_RETURN(const json* ratchets, member(j, "message_secrets"));
  // An active group must have message secrets. An inactive one has them decoded only if they are
  // present, and otherwise keeps a default secret tree.
  if (d->active || !ratchets->is_null()) {
    QUV_ASSIGN_OR_RETURN(d->secret_tree,
                         tls_of<SecretTree>(*ratchets, "message secrets"));
  }
  QUV_ASSIGN_OR_RETURN(const json* own, member(j, "own_leaf_index"));
  if (!own->is_number_unsigned()) return error("stored own leaf: bad index");
  d->own_leaf = LeafIndex{own->get<uint32_t>()};
  QUV_ASSIGN_OR_RETURN(const json* secrets, member(j, "group_epoch_secrets"));
  // All eight epoch secrets are required; a missing name fails the whole load.
  for (int i = 0; i < 8; ++i) {
    QUV_ASSIGN_OR_RETURN(const json* s, member(*secrets, kSecretNames[i]));
    QUV_ASSIGN_OR_RETURN(*secret_slot(d->secrets, i),
                         secret_of(*s, kSecretNames[i]));
  }
  QUV_ASSIGN_OR_RETURN(const json* resumption,
                       member(j, "resumption_psk_store"));
  // The epoch comes from the context, so PSKs are checked against the decoded epoch and trimmed to
  // the config's limit.
  QUV_ASSIGN_OR_RETURN(d->resumption_psks,
                       resumption_psks_of(*resumption, d->context.epoch,
                                          d->config.resumption_psks));
  QUV_ASSIGN_OR_RETURN(const json* keys, member(j, "key_pairs"));
  QUV_ASSIGN_OR_RETURN(d->private_keys, private_keys_of(*keys));
  QUV_ASSIGN_OR_RETURN(const json* proposals, member(j, "proposals"));
  // Proposals are decoded in list order and appended, so the queue order on load follows the
  // stored list.
  if (!proposals->is_array()) return error("stored proposals: not a list");
  for (const json& p : *proposals) {
    QUV_ASSIGN_OR_RETURN(auto q, proposal_of(p));
    d->proposals.push_back(std::move(q));
  }
  // This check runs only when the tree was decoded; a state loaded with kSkip or kLeaves is not
  // checked here.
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
  // A GroupState that is not valid has no data to write.
  if (!state.valid()) return error("save group: no state");
  const GroupData& d = state.data();
  // This compares the tree pointers, not their contents, so only a state that still shares the
  // previous state's tree object counts as the same tree.
  const bool same_tree = previous != nullptr && previous->valid() &&
                         previous->data().tree == d.tree &&
                         previous->group_id() == d.context.group_id;
  // A state loaded without its tree has the stored one.
  if (d.tree == nullptr && !same_tree) {
    return error("save group: the state has no tree");
  }
  ByteSpan id = d.context.group_id;
  // The rows of the stored state, when it is known: only rows that differ
  // from them are written (sending a message changes its ratchet alone).
  const bool known = previous != nullptr && previous->valid() &&
                     previous->group_id() == d.context.group_id;
  // The trees are compared by pointer above, so both sides are built without their tree.
  const json before =
      known ? state_json(previous->data(), /*with_tree=*/false) : json();
  // Compares one named row of the new state with the same row of the previous one; the comparison
  // is of whole JSON values.
  const auto unchanged = [&](const json& rows, const char* name) {
    return known && before[name] == rows[name];
  };

  // The key pairs of the epoch stored before, if it was another one, go.
  if (known) {
    const GroupData& old = previous->data();
    // The key pairs are stored under the old epoch and the old own leaf, so both are needed to
    // delete them.
    if (old.context.epoch != d.context.epoch) {
      QUV_TRY(store.delete_epoch_key_pairs(id, old.context.epoch,
                                           old.own_leaf.value()));
    }
  } else {
    // With no previous state, the stored epoch is read from the file. If the context or leaf rows
    // are missing, or the old context does not decode, the delete is skipped; a read error still
    // fails the save.
    QUV_ASSIGN_OR_RETURN(auto old_context,
                         store.read_group_data(id, GroupDataType::kContext));
    QUV_ASSIGN_OR_RETURN(
        auto old_leaf, store.read_group_data(id, GroupDataType::kOwnLeafIndex));
    if (old_context && old_leaf && old_leaf->is_number_unsigned()) {
      auto old = tls_of<GroupContext>(*old_context, "context");
      if (old && old->epoch != d.context.epoch) {
        QUV_TRY(store.delete_epoch_key_pairs(id, old->epoch,
                                             old_leaf->get<uint32_t>()));
      }
    }
  }

  // The rows that are only compared are built without the tree, so they never hold a second full
  // encoding of it.
  json rows = state_json(d, /*with_tree=*/false);
  for (const auto& [name, type] : kRows) {
    if (type != GroupDataType::kTree) {
      if (!unchanged(rows, name))
        QUV_TRY(store.write_group_data(id, type, rows[name]));
    } else if (!same_tree) {
      // Encoded in pieces as they are written: a large tree is never
      // held encoded whole beside its decoded form.
      const size_t size = d.tree->encoded_size();
      // The callback receives the store's `put` sink, and the tree streams exactly `size` bytes
      // into it.
      QUV_TRY(store.write_group_bytes(id, type, size, [&](const auto& put) {
        d.tree->encode_in_pieces(size, put);
      }));
    }
  }
  // The stored key pairs are those of the stored epoch and leaf.
  const bool same_keys =
      known && previous->data().context.epoch == d.context.epoch &&
      previous->data().own_leaf == d.own_leaf && unchanged(rows, "key_pairs");
  if (!same_keys) {
    QUV_TRY(store.write_epoch_key_pairs(id, d.context.epoch, d.own_leaf.value(),
                                        rows["key_pairs"]));
  }
  // Because of the check near the top, d.tree is non-null here. The own leaf node row is replaced
  // together with the tree, and if our leaf is blank no row is added.
  if (!same_tree) {
    QUV_TRY(store.delete_own_leaf_nodes(id));
    if (const LeafNode* leaf = d.tree->leaf(d.own_leaf))
      QUV_TRY(store.append_own_leaf_node(id, tls_hex(*leaf)));
  }
  // When the queue changed it is rebuilt whole: it is cleared, then each proposal's JSON is queued
  // under its ref, decoded back from hex.
  if (!unchanged(rows, "proposals")) {
    QUV_TRY(store.clear_proposal_queue(id));
    for (const json& p : rows["proposals"]) {
      QUV_ASSIGN_OR_RETURN(Bytes ref, bytes_of(p["ref"], "proposal ref"));
      QUV_TRY(store.queue_proposal(id, ref, p));
    }
  }
  return {};
}

// Whether the context row exists decides whether a group is stored, and group_exists applies the
// same test.
Result<std::optional<GroupState>> load_group(storage::Store& store,
                                             ByteSpan group_id,
                                             TreeLoad tree_load) {
  QUV_ASSIGN_OR_RETURN(
      auto context, store.read_group_data(group_id, GroupDataType::kContext));
  if (!context) return std::optional<GroupState>();
  json rows = json::object();
  std::optional<Bytes> tree;
  std::shared_ptr<const detail::StoredTree> stored;
  // Every row other than the tree is required; a missing row is an error, not an absent group.
  for (const auto& [name, type] : kRows) {
    if (type == GroupDataType::kTree) {
      if (tree_load == TreeLoad::kSkip) continue;
      if (tree_load == TreeLoad::kLeaves) {
        // Kept as its digits: the sender's leaf is found by reading lengths
        // alone, and nothing else of a large tree is decoded. Inside a
        // write transaction only the digits up to that leaf are read.
        if (store.in_transaction()) {
          // Inside a transaction the row is opened through a reader, so only the part up to the
          // wanted leaf is ever read. With no reader row, the code falls through and reads the
          // whole hex.
          QUV_ASSIGN_OR_RETURN(auto row,
                               store.group_data_reader(group_id, type));
          if (row) {
            stored = detail::stored_tree_in_row(std::move(*row));
            continue;
          }
        }
        QUV_ASSIGN_OR_RETURN(auto hex, store.read_group_hex(group_id, type));
        if (!hex) return error("stored group: no tree row");
        stored = detail::stored_tree_from_hex(std::move(*hex));
        continue;
      }
      // For kFull the raw tree bytes are kept and passed to state_of, which decodes them.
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
  // The context is decoded here as well, because its epoch selects which key pairs to read.
  QUV_ASSIGN_OR_RETURN(auto ctx,
                       tls_of<GroupContext>(rows["context"], "context"));
  if (!rows["own_leaf_index"].is_number_unsigned())
    return error("stored own leaf: bad index");
  QUV_ASSIGN_OR_RETURN(auto keys, store.read_epoch_key_pairs(
                                      group_id, ctx.epoch,
                                      rows["own_leaf_index"].get<uint32_t>()));
  // If no key pairs are stored for this epoch and leaf, the list is empty rather than an error.
  rows["key_pairs"] = keys ? std::move(*keys) : json::array();
  QUV_ASSIGN_OR_RETURN(auto queued, store.queued_proposals(group_id));
  rows["proposals"] = json::array();
  // Only the stored proposal JSON is used; the refs are read again from each proposal's own "ref"
  // member.
  for (auto& [ref, proposal] : queued) rows["proposals"].push_back(proposal);
  // When the stored tree is kept, state_of is told to skip the tree, so `data->tree` stays null
  // and only `stored_tree` serves leaf lookups.
  QUV_ASSIGN_OR_RETURN(auto data,
                       state_of(rows, tree ? &*tree : nullptr,
                                stored ? TreeLoad::kSkip : tree_load));
  // Our own leaf is not looked up here: for most members of a large group
  // it lies far into the row. It is checked when the tree is decoded whole.
  if (stored) data->stored_tree = std::move(stored);
  return std::optional<GroupState>(GroupState(std::move(data)));
}

// Reads the context row only, like the first step of load_group, without decoding anything.
Result<bool> group_exists(storage::Store& store, ByteSpan group_id) {
  QUV_ASSIGN_OR_RETURN(
      auto context, store.read_group_data(group_id, GroupDataType::kContext));
  return context.has_value();
}

// The config row and the ratchet tree extension flag row are written as two separate writes; if
// the first fails, the second is not attempted.
Status save_join_config(storage::Store& store, ByteSpan group_id,
                        const JoinConfig& config) {
  QUV_TRY(store.write_group_data(group_id, GroupDataType::kJoinGroupConfig,
                                 config.to_json()));
  return store.write_group_data(group_id,
                                GroupDataType::kUseRatchetTreeExtension,
                                json(config.use_ratchet_tree_extension));
}

// The bytes and both private keys are stored as hex and last_resort as a JSON boolean, all in one
// row keyed by the bundle's ref.
Status save_key_package(storage::Store& store, const KeyPackageBundle& b) {
  json bundle{{"key_package", to_hex(b.key_package)},
              {"init_priv", to_hex(b.init_private_key.span())},
              {"encryption_priv", to_hex(b.encryption_private_key.span())},
              {"last_resort", b.last_resort}};
  return store.write_key_package(b.ref, bundle);
}

// An absent row gives nullopt, while any missing or malformed field is an error. The ref is not
// stored in the row, so it is copied from the argument.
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

// Forwards directly to the store.
Status delete_key_package(storage::Store& store, ByteSpan ref) {
  return store.delete_key_package(ref);
}

}  // namespace mls::group
