// Building and validating KeyPackages (RFC 9420 §10, §10.1).
#include "mls/crypto/parallel.h"
#include "mls/group/group.h"
#include "mls/group/leaf_builder.h"
#include "mls/messages/key_package.h"
#include "support/try.h"

namespace mls::group {

// Makes two separate HPKE key pairs: one for the init key, one for the leaf's encryption key. The
// leaf is signed first, with an empty group id and leaf 0, because the KeyPackage signature covers
// the leaf node. Both private keys move into the bundle for a later Welcome.
Result<KeyPackageBundle> build_key_package(const CipherSuite& suite,
                                           const Signer& signer,
                                           const LeafOptions& options) {
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair init, suite.generate_hpke_key_pair());
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair encryption, suite.generate_hpke_key_pair());
  KeyPackage kp;
  kp.init_key = init.public_key;
  kp.leaf_node = key_package_leaf(signer, options, encryption.public_key);
  QUV_TRY(sign_leaf(suite, kp.leaf_node, signer, {}, LeafIndex{0}));
  QUV_TRY(kp.sign(suite, signer.private_key));
  KeyPackageBundle bundle;
  bundle.key_package = encode(kp);
  // The ref is computed over the same encoded bytes the bundle stores, so it matches what a
  // receiver computes from those bytes.
  bundle.ref = suite.key_package_ref(bundle.key_package);
  bundle.init_private_key = std::move(init.private_key);
  bundle.encryption_private_key = std::move(encryption.private_key);
  bundle.last_resort = is_last_resort(kp.extensions);
  return bundle;
}

// decode_front reads one KeyPackage from the front of `bytes`, and decoded.second is the count it
// consumed. Any trailing bytes are therefore left out of the stored copy and out of the ref.
Result<ValidKeyPackage> validate_key_package(const CipherSuite& suite,
                                             ByteSpan bytes,
                                             uint64_t now_seconds) {
  QUV_ASSIGN_OR_RETURN(auto decoded, decode_front<KeyPackage>(bytes));
  const KeyPackage& kp = decoded.first;
  LeafNodeRules rules;
  rules.now = now_seconds;
  QUV_TRY(mls::validate_key_package(suite, kp, rules));
  ValidKeyPackage valid;
  valid.key_package.assign(bytes.begin(), bytes.begin() + decoded.second);
  valid.ref = suite.key_package_ref(valid.key_package);
  valid.init_key = kp.init_key;
  valid.encryption_key = kp.leaf_node.encryption_key;
  valid.signature_key = kp.leaf_node.signature_key;
  valid.identity = kp.leaf_node.credential.identity;
  // Records the ref at validation time, for signatures_verified to compare against.
  valid.verified_ref_ = valid.ref;
  return valid;
}

// Recomputes the ref over the current key_package bytes and compares it with the one recorded at
// validation. The result is true only if those bytes are unchanged since validate_key_package. A
// ValidKeyPackage not made by it has an empty verified_ref_ and reports false.
bool ValidKeyPackage::signatures_verified(const CipherSuite& suite) const {
  return !verified_ref_.empty() &&
         suite.key_package_ref(key_package) == verified_ref_;
}

Result<std::vector<ValidKeyPackage>> validate_key_packages(
    const CipherSuite& suite, std::span<const Bytes> key_packages,
    uint64_t now_seconds) {
  // The output is sized up front so each task writes only its own slot out[i]. If parallel_for
  // reports a failure, the whole batch fails and no partial list is returned.
  std::vector<ValidKeyPackage> out(key_packages.size());
  QUV_TRY(parallel_for(
      key_packages.size(), kParallelCutOver, [&](size_t i) -> Status {
        QUV_ASSIGN_OR_RETURN(
            out[i], validate_key_package(suite, key_packages[i], now_seconds));
        return {};
      }));
  return out;
}

}  // namespace mls::group
