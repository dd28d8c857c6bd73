/*
 * Encodes a ParentNode as its encryption key, its parent hash and a list of unmerged leaf indices
 * as 32-bit integers, and decodes the same layout. Decoding keeps the leaf list in the order it
 * was read.
 */
#include "mls/tree/parent_node.h"

namespace mls {

void ParentNode::encode(Writer& w) const {
  w.write_opaque(encryption_key);
  w.write_opaque(parent_hash);
  w.write_list(unmerged_leaves, [](Writer& out, LeafIndex leaf) {
    out.write_u32(leaf.value());
  });
}

Result<ParentNode> ParentNode::decode(Reader& r) {
  ParentNode n;
  QUV_ASSIGN_OR_RETURN(n.encryption_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(n.parent_hash, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(
      n.unmerged_leaves,
      read_list<LeafIndex>(r, [](Reader& in) -> Result<LeafIndex> {
        QUV_ASSIGN_OR_RETURN(uint32_t leaf, in.read_u32());
        return LeafIndex{leaf};
      }));
  return n;
}

}  // namespace mls
