// The primitives of cipher suite 0x0001 over OpenSSL: SHA-256, HMAC-SHA256,
// HKDF-SHA256, AES-128-GCM, X25519 and Ed25519. Higher layers use them through
// `CipherSuite`; they are exposed for HPKE and for benchmarks.
//
// Private keys are raw 32-byte values: the X25519 scalar, and the Ed25519
// seed. Every function that can fail returns an error text and never throws.
#ifndef QUV_MLS_CRYPTO_PRIMITIVES_H_
#define QUV_MLS_CRYPTO_PRIMITIVES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace mls::primitives {

inline constexpr size_t kHashSize = 32;
inline constexpr size_t kAeadKeySize = 16;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadTagSize = 16;
inline constexpr size_t kX25519KeySize = 32;
inline constexpr size_t kEd25519KeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// SHA-256 of `data`.
Bytes sha256(ByteSpan data);
// SHA-256 of `first` followed by `second`, without joining them.
Bytes sha256(ByteSpan first, ByteSpan second);

// SHA-256 over pieces on one digest context, kept from one digest to the
// next: for the thousands of small digests of a large tree's hashes, where
// setting up a context for each costs more than the hashing. One object
// serves one thread at a time.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(ByteSpan data);
  // The digest of what was given since the last one; the next starts empty.
  std::array<uint8_t, kHashSize> finish();

 private:
  ::evp_md_ctx_st* ctx_;
};

// HMAC-SHA256 of `data` under `key`.
Bytes hmac_sha256(ByteSpan key, ByteSpan data);

// HKDF-Extract (RFC 5869) with SHA-256. An empty salt is a zero salt.
Secret hkdf_extract(ByteSpan salt, ByteSpan ikm);

// HKDF-Expand (RFC 5869) with SHA-256. Fails when `length` is above 255
// blocks (8160 bytes).
[[nodiscard]] Result<Secret> hkdf_expand(ByteSpan prk, ByteSpan info,
                                         size_t length);

// AES-128-GCM encryption; returns ciphertext followed by the 16-byte tag.
// Fails on a key or nonce of the wrong size.
[[nodiscard]] Result<Bytes> aes128gcm_seal(ByteSpan key, ByteSpan nonce,
                                           ByteSpan aad, ByteSpan plaintext);

// AES-128-GCM decryption of ciphertext||tag. Fails when authentication fails
// or the input is shorter than the tag.
[[nodiscard]] Result<Bytes> aes128gcm_open(ByteSpan key, ByteSpan nonce,
                                           ByteSpan aad, ByteSpan ciphertext);

// The X25519 public key of a private scalar.
[[nodiscard]] Result<Bytes> x25519_public_key(ByteSpan private_key);

// The X25519 shared secret. Fails on bad key sizes and on an all-zero result
// (a low-order peer key), as RFC 9180 §7.1.4 requires.
[[nodiscard]] Result<Secret> x25519(ByteSpan private_key, ByteSpan public_key);

// One X25519 key agreement together with the public key of `private_key`.
struct X25519Agreement {
  Secret shared;
  Bytes own_public_key;
};

// x25519() and x25519_public_key() of one private key at once, for the two
// sides of a DHKEM (RFC 9180 §4.1) that need both: one key object serves
// both, so the public key is computed only once. Fails as x25519() does.
[[nodiscard]] Result<X25519Agreement> x25519_agree(ByteSpan private_key,
                                                   ByteSpan peer_public_key);

// The Ed25519 public key of a private seed.
[[nodiscard]] Result<Bytes> ed25519_public_key(ByteSpan private_key);

// An Ed25519 signature of `message`.
[[nodiscard]] Result<Bytes> ed25519_sign(ByteSpan private_key,
                                         ByteSpan message);

// Whether `signature` is a valid Ed25519 signature of `message`; false on
// any malformed input.
bool ed25519_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature);

}  // namespace mls::primitives

#endif  // QUV_MLS_CRYPTO_PRIMITIVES_H_
