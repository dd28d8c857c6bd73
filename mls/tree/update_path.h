// UpdatePath (RFC 9420 §7.6): the committer's new leaf and, for each node of
// its filtered direct path, the new public key and the path secret
// encrypted to the copath resolution.
#ifndef MLS_TREE_UPDATE_PATH_H_
#define MLS_TREE_UPDATE_PATH_H_

#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/crypto/hpke.h"
#include "mls/tree/leaf_node.h"

namespace mls {

struct UpdatePathNode {
  Bytes encryption_key;  // HPKEPublicKey
  std::vector<HpkeCiphertext> encrypted_path_secret;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<UpdatePathNode> decode(Reader& r);
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<UpdatePath> decode(Reader& r);
  bool operator==(const UpdatePath&) const = default;
};

}  // namespace mls

#endif  // MLS_TREE_UPDATE_PATH_H_
