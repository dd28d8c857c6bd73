#include "mls/tree/parent_node.h"

namespace mls {

void ParentNode::encode(Writer& w) const {
  w.write_opaque(encryption_key);
  w.write_opaque(parent_hash);
  w.write_list(unmerged_leaves,
               [](Writer& out, uint32_t leaf) { out.write_u32(leaf); });
}

Result<ParentNode> ParentNode::decode(Reader& r) {
  ParentNode n;
  QUV_ASSIGN_OR_RETURN(n.encryption_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(n.parent_hash, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(
      n.unmerged_leaves,
      read_list<uint32_t>(r, [](Reader& in) { return in.read_u32(); }));
  return n;
}

}  // namespace mls
