/*
 * Encodes, signs, verifies and validates KeyPackages, and creates new ones. encode_content writes
 * every field except the signature, and both encode and to_be_signed use it. create_key_package
 * signs the leaf first and then the package, so the package signature covers the already-signed
 * leaf. validate_key_package checks, in order, the version and suite against the group's rules,
 * then the leaf, the signature, the extensions and the init key, and returns the first failure.
 */
#include "mls/messages/key_package.h"

#include <string_view>

namespace mls {
namespace {

constexpr std::string_view kKeyPackageLabel = "KeyPackageTBS";
// Extension type looked up by is_last_resort.
constexpr uint16_t kExtensionLastResort = 0x000A;

void encode_content(Writer& w, const KeyPackage& k) {
  w.write_u16(k.version);
  w.write_u16(k.cipher_suite);
  w.write_opaque(k.init_key);
  k.leaf_node.encode(w);
  encode_extensions(w, k.extensions);
}

}  // namespace

void KeyPackage::encode(Writer& w) const {
  encode_content(w, *this);
  w.write_opaque(signature);
}

Result<KeyPackage> KeyPackage::decode(Reader& r) {
  KeyPackage k;
  QUV_ASSIGN_OR_RETURN(k.version, r.read_u16());
  QUV_ASSIGN_OR_RETURN(k.cipher_suite, r.read_u16());
  QUV_ASSIGN_OR_RETURN(k.init_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(k.leaf_node, LeafNode::decode(r));
  QUV_ASSIGN_OR_RETURN(k.extensions, decode_extensions(r));
  QUV_ASSIGN_OR_RETURN(k.signature, r.read_opaque());
  return k;
}

Bytes KeyPackage::to_be_signed() const {
  Writer w;
  encode_content(w, *this);
  return w.take();
}

Status KeyPackage::sign(const CipherSuite& suite,
                        ByteSpan signature_private_key) {
  QUV_ASSIGN_OR_RETURN(
      signature, suite.sign_with_label(signature_private_key, kKeyPackageLabel,
                                       to_be_signed()));
  return {};
}

// Verifies under the package's own leaf signature key, so success shows only that the signer holds
// that key, not who it belongs to.
bool KeyPackage::verify_signature(const CipherSuite& suite) const {
  return suite.verify_with_label(leaf_node.signature_key, kKeyPackageLabel,
                                 to_be_signed(), signature);
}

// Hashes the full encoding, signature included, so a change to any field gives a different ref.
Bytes KeyPackage::ref(const CipherSuite& suite) const {
  return suite.key_package_ref(mls::encode(*this));
}

Status validate_key_package(const CipherSuite& suite,
                            const KeyPackage& key_package,
                            const LeafNodeRules& rules) {
  if (key_package.version != rules.version)
    return error("key package: protocol version does not match the group");
  if (key_package.cipher_suite != rules.cipher_suite)
    return error("key package: cipher suite does not match the group");
  // The leaf index is not signed into a key-package leaf.
  QUV_TRY(validate_leaf_node(suite, key_package.leaf_node, LeafIndex{0}, rules,
                             LeafNodeSource::kKeyPackage));
  // When signatures_verified is set, only this check is skipped; the duplicate-extension and
  // init-key checks below still run.
  if (!rules.signatures_verified && !key_package.verify_signature(suite))
    return error("key package: bad signature");
  if (has_duplicate_extensions(key_package.extensions))
    return error("key package: duplicate extension");
  // The init key must be an HPKE public key of the suite's size and must differ from the leaf's
  // encryption key.
  if (key_package.init_key.size() != suite.hpke_public_key_size())
    return error("key package: init key of the wrong size");
  if (key_package.init_key == key_package.leaf_node.encryption_key)
    return error("key package: init key equals the leaf encryption key");
  return {};
}

Result<KeyPackageBundle> create_key_package(const CipherSuite& suite,
                                            const KeyPackageOptions& options,
                                            ByteSpan signature_private_key) {
  // Two separate HPKE key pairs are generated: one for init_key and one for the leaf encryption
  // key, so validate_key_package's check that they differ holds.
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair init, suite.generate_hpke_key_pair());
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair leaf_pair, suite.generate_hpke_key_pair());
  KeyPackageBundle bundle;
  KeyPackage& kp = bundle.key_package;
  kp.version = kProtocolVersionMls10;
  kp.cipher_suite = suite.id();
  kp.init_key = init.public_key;
  LeafNode& leaf = kp.leaf_node;
  leaf.encryption_key = leaf_pair.public_key;
  leaf.signature_key = options.signature_public_key;
  leaf.credential = options.credential;
  leaf.capabilities = options.capabilities;
  leaf.source = LeafNodeSource::kKeyPackage;
  leaf.lifetime = options.lifetime;
  leaf.extensions = options.leaf_extensions;
  // The leaf is signed before the package because the package encoding includes the leaf and its
  // signature; signing in the other order would leave the package signature over an unsigned leaf.
  QUV_TRY(leaf.sign(suite, signature_private_key, {}, LeafIndex{0}));
  kp.extensions = options.extensions;
  QUV_TRY(kp.sign(suite, signature_private_key));
  // The private keys reach the bundle only after both signatures succeed; on any earlier failure
  // they are dropped with the locals.
  bundle.init_private_key = std::move(init.private_key);
  bundle.encryption_private_key = std::move(leaf_pair.private_key);
  return bundle;
}

// True when the list holds an extension of this type; its body is not read.
bool is_last_resort(const ExtensionList& extensions) {
  return find_extension(extensions, kExtensionLastResort) != nullptr;
}

}  // namespace mls
