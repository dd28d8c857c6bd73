// CipherSuite: the named cryptographic operations of RFC 9420 for cipher
// suite 0x0001, MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519.
#ifndef QUV_MLS_CRYPTO_CIPHER_SUITE_H_
#define QUV_MLS_CRYPTO_CIPHER_SUITE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "mls/crypto/hpke.h"
#include "mls/crypto/random.h"

namespace mls {

// The one cipher suite we implement.
inline constexpr uint16_t kCipherSuiteX25519Aes128GcmSha256Ed25519 = 0x0001;

// The labels of RefHash (RFC 9420 §5.2), given in full.
inline constexpr std::string_view kKeyPackageRefLabel =
    "MLS 1.0 KeyPackage Reference";
inline constexpr std::string_view kProposalRefLabel =
    "MLS 1.0 Proposal Reference";

// A signature key pair: the 32-byte Ed25519 seed and the public key.
struct SignatureKeyPair {
  Secret private_key;
  Bytes public_key;
};

// CipherSuite bundles the primitives of suite 1 and the labelled operations
// built on them. It is a small value (it holds only the random source) and
// may be copied freely. All operations are const and thread-compatible as
// long as the random source is.
//
// Labels passed to the labelled operations are the short labels of the RFC
// ("epoch", "DeriveSecret", "LeafNodeTBS"); the "MLS 1.0 " prefix is added
// here. Secrets are returned in `Secret`; public values in `Bytes`.
class CipherSuite {
 public:
  // Suite 1 with the given random source (the system's by default).
  explicit CipherSuite(RandomSource random = system_random());

  // The suite for a wire id; fails for any suite other than 0x0001.
  [[nodiscard]] static Result<CipherSuite> from_id(
      uint16_t id, RandomSource random = system_random());

  uint16_t id() const { return kCipherSuiteX25519Aes128GcmSha256Ed25519; }
  // KDF.Nh, the hash and secret size.
  size_t hash_size() const { return 32; }
  // AEAD.Nk and AEAD.Nn.
  size_t key_size() const { return 16; }
  size_t nonce_size() const { return 12; }
  // The size of HPKE and signature public keys.
  size_t hpke_public_key_size() const { return 32; }
  size_t signature_public_key_size() const { return 32; }

  // --- Hash, MAC and KDF (RFC 9420 §5.1, §8) ---

  Bytes hash(ByteSpan data) const;
  // Hash(first || second), without joining them.
  Bytes hash(ByteSpan first, ByteSpan second) const;
  // MAC(key, data): HMAC-SHA256.
  Bytes mac(ByteSpan key, ByteSpan data) const;
  // KDF.Extract(salt, ikm).
  Secret extract(ByteSpan salt, ByteSpan ikm) const;
  // KDF.Expand(prk, info, length); fails when length exceeds 255 * Nh.
  [[nodiscard]] Result<Secret> expand(ByteSpan prk, ByteSpan info,
                                      size_t length) const;
  // ExpandWithLabel(secret, label, context, length) of RFC 9420 §8.
  [[nodiscard]] Result<Secret> expand_with_label(ByteSpan secret,
                                                 std::string_view label,
                                                 ByteSpan context,
                                                 size_t length) const;
  // DeriveSecret(secret, label) = ExpandWithLabel(secret, label, "", Nh).
  [[nodiscard]] Result<Secret> derive_secret(ByteSpan secret,
                                             std::string_view label) const;
  // DeriveTreeSecret(secret, label, generation, length) of RFC 9420 §9.
  [[nodiscard]] Result<Secret> derive_tree_secret(ByteSpan secret,
                                                  std::string_view label,
                                                  uint32_t generation,
                                                  size_t length) const;
  // RefHash(label, value) of RFC 9420 §5.2; `label` is the full label, e.g.
  // kKeyPackageRefLabel.
  Bytes ref_hash(std::string_view label, ByteSpan value) const;
  // KeyPackageRef of an encoded KeyPackage.
  Bytes key_package_ref(ByteSpan key_package) const {
    return ref_hash(kKeyPackageRefLabel, key_package);
  }
  // ProposalRef of an encoded AuthenticatedContent.
  Bytes proposal_ref(ByteSpan authenticated_content) const {
    return ref_hash(kProposalRefLabel, authenticated_content);
  }

  // --- AEAD (AES-128-GCM) ---

  // Returns ciphertext||tag. Fails on wrong key or nonce sizes.
  [[nodiscard]] Result<Bytes> seal(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                                   ByteSpan plaintext) const;
  // Fails when the tag does not verify. The caller owns (and wipes, where it
  // is secret) the returned plaintext.
  [[nodiscard]] Result<Bytes> open(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                                   ByteSpan ciphertext) const;

  // --- Signatures (Ed25519, RFC 9420 §5.1.2) ---

  [[nodiscard]] Result<SignatureKeyPair> generate_signature_key_pair() const;
  // The public key of a 32-byte private seed.
  [[nodiscard]] Result<Bytes> signature_public_key(ByteSpan private_key) const;
  [[nodiscard]] Result<Bytes> sign(ByteSpan private_key,
                                   ByteSpan message) const;
  bool verify(ByteSpan public_key, ByteSpan message, ByteSpan signature) const;
  // SignWithLabel(key, label, content): signs the encoded SignContent.
  [[nodiscard]] Result<Bytes> sign_with_label(ByteSpan private_key,
                                              std::string_view label,
                                              ByteSpan content) const;
  // VerifyWithLabel; false on a bad signature or any malformed input.
  bool verify_with_label(ByteSpan public_key, std::string_view label,
                         ByteSpan content, ByteSpan signature) const;

  // --- HPKE (RFC 9180 base mode, RFC 9420 §5.1.3) ---

  // A fresh HPKE key pair from the random source.
  [[nodiscard]] Result<HpkeKeyPair> generate_hpke_key_pair() const;
  // DeriveKeyPair(secret) of RFC 9180 §7.1.3 (used for tree node keys).
  [[nodiscard]] Result<HpkeKeyPair> derive_key_pair(ByteSpan secret) const;
  // The public key of an HPKE private key.
  [[nodiscard]] Result<Bytes> hpke_public_key(ByteSpan private_key) const;
  // Single-shot SealBase(pk, info, aad, plaintext).
  [[nodiscard]] Result<HpkeCiphertext> hpke_seal(ByteSpan public_key,
                                                 ByteSpan info, ByteSpan aad,
                                                 ByteSpan plaintext) const;
  // Single-shot OpenBase(enc, sk, info, aad, ciphertext).
  [[nodiscard]] Result<Bytes> hpke_open(ByteSpan private_key, ByteSpan info,
                                        ByteSpan aad,
                                        const HpkeCiphertext& ct) const;
  // EncryptWithLabel(public_key, label, context, plaintext).
  [[nodiscard]] Result<HpkeCiphertext> encrypt_with_label(
      ByteSpan public_key, std::string_view label, ByteSpan context,
      ByteSpan plaintext) const;
  // EncryptWithLabel with its ephemeral key material drawn beforehand:
  // `ephemeral_ikm` (hpke_ephemeral_size() bytes) is what the form above
  // draws from the random source, which this one does not touch. Lets a
  // caller draw in a fixed order and encrypt on worker threads.
  [[nodiscard]] Result<HpkeCiphertext> encrypt_with_label(
      ByteSpan public_key, std::string_view label, ByteSpan context,
      ByteSpan plaintext, ByteSpan ephemeral_ikm) const;
  // The HPKE info hash of EncryptWithLabel under `label` and `context`, for
  // many encryptions under one large context: each then skips encoding and
  // hashing it (encrypt_with_context_hash).
  Bytes encrypt_context_hash(std::string_view label, ByteSpan context) const;
  // EncryptWithLabel with the label and context given by that hash and the
  // ephemeral key material given, as above.
  [[nodiscard]] Result<HpkeCiphertext> encrypt_with_context_hash(
      ByteSpan public_key, ByteSpan context_hash, ByteSpan plaintext,
      ByteSpan ephemeral_ikm) const;
  // The size of the ephemeral key material of one HPKE encryption.
  size_t hpke_ephemeral_size() const { return 32; }
  // DecryptWithLabel(private_key, label, context, kem_output, ciphertext).
  [[nodiscard]] Result<Bytes> decrypt_with_label(
      ByteSpan private_key, std::string_view label, ByteSpan context,
      const HpkeCiphertext& ct) const;

  // The sender side of an HPKE export (RFC 9420 §8.3, external init):
  // SetupBaseS(public_key, info) then Export(exporter_context, length).
  struct Export {
    Bytes kem_output;
    Secret secret;
  };
  [[nodiscard]] Result<Export> hpke_export_sender(ByteSpan public_key,
                                                  ByteSpan info,
                                                  ByteSpan exporter_context,
                                                  size_t length) const;
  // The receiver side: SetupBaseR(kem_output, private_key, info) then Export.
  [[nodiscard]] Result<Secret> hpke_export_receiver(ByteSpan private_key,
                                                    ByteSpan kem_output,
                                                    ByteSpan info,
                                                    ByteSpan exporter_context,
                                                    size_t length) const;

  // --- Randomness ---

  // `size` random bytes as a secret; fails when the source fails.
  [[nodiscard]] Result<Secret> random_secret(size_t size) const;
  [[nodiscard]] Result<Bytes> random_bytes(size_t size) const;

 private:
  RandomSource random_;
};

}  // namespace mls

#endif  // QUV_MLS_CRYPTO_CIPHER_SUITE_H_
