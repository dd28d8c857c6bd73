// KeyPackage (RFC 9420 §10): a client's published offer to join a group,
// and the checks of RFC 9420 §10.1.
#ifndef MLS_MESSAGES_KEY_PACKAGE_H_
#define MLS_MESSAGES_KEY_PACKAGE_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/schedule/group_context.h"
#include "mls/tree/extension.h"
#include "mls/tree/leaf_node.h"
#include "mls/tree/registry.h"
#include "mls/tree/tree_validation.h"

namespace mls {

struct KeyPackage {
  uint16_t version = kProtocolVersionMls10;
  uint16_t cipher_suite = kCipherSuiteX25519Aes128GcmSha256Ed25519;
  Bytes init_key;  // HPKEPublicKey
  LeafNode leaf_node;
  ExtensionList extensions;
  Bytes signature;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<KeyPackage> decode(Reader& r);
  bool operator==(const KeyPackage&) const = default;

  // The KeyPackageTBS encoding: every field but the signature.
  [[nodiscard]] Bytes to_be_signed() const;
  // Sets `signature` with SignWithLabel(key, "KeyPackageTBS", ...). The leaf
  // node must already be signed. Fails when signing fails.
  [[nodiscard]] Status sign(const CipherSuite& suite,
                            ByteSpan signature_private_key);
  // True when `signature` verifies under leaf_node.signature_key.
  [[nodiscard]] bool verify_signature(const CipherSuite& suite) const;
  // The KeyPackageRef (RFC 9420 §5.2) of this key package's encoding.
  [[nodiscard]] Bytes ref(const CipherSuite& suite) const;
};

// A freshly made key package with its two private keys.
struct KeyPackageBundle {
  KeyPackage key_package;
  Secret init_private_key;
  Secret encryption_private_key;
};

// What a new key package holds besides its fresh keys.
struct KeyPackageOptions {
  Credential credential;
  Bytes signature_public_key;
  Capabilities capabilities;
  Lifetime lifetime;
  ExtensionList leaf_extensions;
  ExtensionList extensions;
};

// Makes a key package: fresh init and leaf encryption key pairs from the
// suite's random source, the leaf node (source key_package) and the package
// signed with `signature_private_key`. Fails when key generation or signing
// fails.
[[nodiscard]] Result<KeyPackageBundle> create_key_package(
    const CipherSuite& suite, const KeyPackageOptions& options,
    ByteSpan signature_private_key);

// The checks of RFC 9420 §10.1: version and cipher suite equal to the
// group's (taken from `rules`), the leaf node valid with source key_package,
// the KeyPackage signature (both signatures are left out when
// rules.signatures_verified says so), no extension type twice, an init key of
// the suite's size that differs from the leaf's encryption key. Fails with the
// first problem found.
[[nodiscard]] Status validate_key_package(const CipherSuite& suite,
                                          const KeyPackage& key_package,
                                          const LeafNodeRules& rules);

// True when `extensions` holds the last_resort extension (type 0x000A,
// RFC 9420 §16.8 and its IANA registration), which lets a key package be
// used more than once.
[[nodiscard]] bool is_last_resort(const ExtensionList& extensions);

}  // namespace mls

#endif  // MLS_MESSAGES_KEY_PACKAGE_H_
