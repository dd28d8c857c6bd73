// LeafNode (RFC 9420 §7.2): a member's public keys, credential and
// capabilities as it signed them.
#ifndef MLS_TREE_LEAF_NODE_H_
#define MLS_TREE_LEAF_NODE_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/tree/capabilities.h"
#include "mls/tree/credential.h"
#include "mls/tree/extension.h"
#include "mls/tree/tree_index.h"

namespace mls {

// How a leaf node came into the tree; selects its lifetime or parent hash.
enum class LeafNodeSource : uint8_t {
  kKeyPackage = 1,
  kUpdate = 2,
  kCommit = 3,
};

// Validity window of a key-package leaf, in seconds since the Unix epoch.
struct Lifetime {
  uint64_t not_before = 0;
  uint64_t not_after = 0;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Lifetime> decode(Reader& r);
  bool operator==(const Lifetime&) const = default;
};

struct LeafNode {
  Bytes encryption_key;  // HPKEPublicKey
  Bytes signature_key;   // SignaturePublicKey
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::kKeyPackage;
  // Set for source kKeyPackage only.
  Lifetime lifetime;
  // Set for source kCommit only.
  Bytes parent_hash;
  ExtensionList extensions;
  Bytes signature;

  void encode(Writer& w) const;
  // Fails on truncated input and on an unknown leaf_node_source.
  [[nodiscard]] static Result<LeafNode> decode(Reader& r);
  bool operator==(const LeafNode&) const = default;

  // The LeafNodeTBS encoding that `signature` covers. `group_id` and
  // `leaf_index` are part of it for the update and commit sources and
  // ignored for a key-package leaf.
  [[nodiscard]] Bytes to_be_signed(ByteSpan group_id,
                                   LeafIndex leaf_index) const;

  // Sets `signature` to SignWithLabel(key, "LeafNodeTBS", LeafNodeTBS).
  // Fails when signing fails (a malformed private key).
  [[nodiscard]] Status sign(const CipherSuite& suite,
                            ByteSpan signature_private_key, ByteSpan group_id,
                            LeafIndex leaf_index);
  // True when `signature` verifies under `signature_key`.
  [[nodiscard]] bool verify_signature(const CipherSuite& suite,
                                      ByteSpan group_id,
                                      LeafIndex leaf_index) const;
};

}  // namespace mls

#endif  // MLS_TREE_LEAF_NODE_H_
