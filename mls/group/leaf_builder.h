// Our own leaf nodes: built from the leaf options and signed.
#ifndef QUV_MLS_GROUP_LEAF_BUILDER_H_
#define QUV_MLS_GROUP_LEAF_BUILDER_H_

#include "mls/codec/bytes.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/tree/leaf_node.h"

namespace mls::group {

// An unsigned leaf with source key_package, the options' capabilities and
// lifetime, a basic credential of the signer's identity and `encryption_key`.
LeafNode key_package_leaf(const Signer& signer, const LeafOptions& options,
                          const Bytes& encryption_key);

// Signs `leaf` in place (LeafNodeTBS; `group_id` and `leaf_index` count for
// the update and commit sources only).
[[nodiscard]] Status sign_leaf(const CipherSuite& suite, LeafNode& leaf,
                               const Signer& signer, ByteSpan group_id,
                               LeafIndex leaf_index);

}  // namespace mls::group

#endif  // QUV_MLS_GROUP_LEAF_BUILDER_H_
