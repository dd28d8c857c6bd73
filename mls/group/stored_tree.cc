#include "mls/group/stored_tree.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "mls/codec/hex.h"
#include "mls/codec/reader.h"
#include "mls/storage/json_codec.h"
#include "support/try.h"

namespace mls::group::detail {
namespace {

using nlohmann::json;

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
class HexStoredTree final : public StoredTree {
 public:
  explicit HexStoredTree(std::string hex) : hex_(std::move(hex)) {}

  Result<std::optional<LeafNode>> leaf(LeafIndex leaf_index) const override {
    HexCursor c(hex_);
    return find_leaf(c, leaf_index);
  }

  Result<RatchetTree> decode() const override {
    QUV_ASSIGN_OR_RETURN(Bytes bytes, from_hex(hex_));
    return decode_stored_tree(std::move(bytes));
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
class RowStoredTree final : public StoredTree {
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
    return decode_stored_tree(std::move(bytes));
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

}  // namespace

Result<RatchetTree> decode_stored_tree(Bytes encoding) {
  auto tree = RatchetTree::decode_owned(std::move(encoding));
  if (!tree) return error("stored tree: " + tree.error());
  tree->warm_hashes();
  return tree;
}

Status check_stored_tree(const RatchetTree& tree, ByteSpan tree_hash) {
  const Bytes hash = tree.tree_hash();
  if (!std::ranges::equal(hash, tree_hash))
    return error("stored tree: does not match the group's tree hash");
  return {};
}

std::shared_ptr<const StoredTree> stored_tree_from_hex(std::string hex) {
  return std::make_shared<HexStoredTree>(std::move(hex));
}

std::shared_ptr<const StoredTree> stored_tree_in_row(storage::RowReader row) {
  return std::make_shared<RowStoredTree>(std::move(row));
}

}  // namespace mls::group::detail
