/*
 * Builds the unsigned leaf node of a new KeyPackage from a signer and leaf options. sign_leaf then
 * signs a leaf in place through LeafNode::sign with the signer's private key. Callers build first
 * and sign second, since the signature covers every field set here.
 */
#include "mls/group/leaf_builder.h"

namespace mls::group {

LeafNode key_package_leaf(const Signer& signer, const LeafOptions& options,
                          const Bytes& encryption_key) {
  LeafNode leaf;
  leaf.encryption_key = encryption_key;
  leaf.signature_key = signer.public_key;
  leaf.credential = Credential::basic(signer.identity);
  leaf.capabilities.versions = options.versions;
  leaf.capabilities.cipher_suites = options.cipher_suites;
  leaf.capabilities.extensions = options.extensions;
  leaf.capabilities.proposals = options.proposals;
  leaf.capabilities.credentials = options.credentials;
  leaf.source = LeafNodeSource::kKeyPackage;
  // The lifetime takes not_before and not_after exactly as given; no order between them is checked
  // here.
  leaf.lifetime = mls::Lifetime{options.not_before, options.not_after};
  return leaf;
}

Status sign_leaf(const CipherSuite& suite, LeafNode& leaf, const Signer& signer,
                 ByteSpan group_id, LeafIndex leaf_index) {
  return leaf.sign(suite, signer.private_key, group_id, leaf_index);
}

}  // namespace mls::group
