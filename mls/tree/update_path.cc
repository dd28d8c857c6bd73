/*
 * Encodes and decodes UpdatePathNode and UpdatePath for the wire. Each decode reads the fields in
 * the order its encode writes them and stops at the first field that fails to read.
 */
#include "mls/tree/update_path.h"

namespace mls {

void UpdatePathNode::encode(Writer& w) const {
  w.write_opaque(encryption_key);
  w.write_list(encrypted_path_secret);
}

Result<UpdatePathNode> UpdatePathNode::decode(Reader& r) {
  UpdatePathNode n;
  // The key is read first, then the list of ciphertexts.
  QUV_ASSIGN_OR_RETURN(n.encryption_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(n.encrypted_path_secret, read_list<HpkeCiphertext>(r));
  return n;
}

void UpdatePath::encode(Writer& w) const {
  leaf_node.encode(w);
  w.write_list(nodes);
}

Result<UpdatePath> UpdatePath::decode(Reader& r) {
  UpdatePath p;
  // The leaf node is read before the node list, mirroring encode.
  QUV_ASSIGN_OR_RETURN(p.leaf_node, LeafNode::decode(r));
  QUV_ASSIGN_OR_RETURN(p.nodes, read_list<UpdatePathNode>(r));
  return p;
}

}  // namespace mls
