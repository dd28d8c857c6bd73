// ParentNode (RFC 9420 §7.1): the shared key of a subtree.
#ifndef MLS_TREE_PARENT_NODE_H_
#define MLS_TREE_PARENT_NODE_H_

#include <cstdint>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/tree/tree_index.h"

namespace mls {

struct ParentNode {
  Bytes encryption_key;  // HPKEPublicKey
  Bytes parent_hash;
  // Leaf indices below this node that do not know its private key, in
  // increasing order (checked by tree validation, not by decoding).
  std::vector<LeafIndex> unmerged_leaves;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<ParentNode> decode(Reader& r);
  bool operator==(const ParentNode&) const = default;
};

}  // namespace mls

#endif  // MLS_TREE_PARENT_NODE_H_
