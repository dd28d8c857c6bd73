// HPKE base mode (RFC 9180) for DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and
// AES-128-GCM: KEM ids 0x0020/0x0001/0x0001.
#ifndef QUV_MLS_CRYPTO_HPKE_H_
#define QUV_MLS_CRYPTO_HPKE_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/secret.h"
#include "mls/codec/writer.h"

namespace mls {

// An HPKE (X25519) key pair: the raw 32-byte private scalar and public key.
struct HpkeKeyPair {
  Secret private_key;
  Bytes public_key;
};

// HPKECiphertext of RFC 9420 §5.1.3: the KEM output and the AEAD ciphertext.
struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<HpkeCiphertext> decode(Reader& r);
  bool operator==(const HpkeCiphertext&) const = default;
};

// DeriveKeyPair of RFC 9180 §7.1.3 for X25519.
[[nodiscard]] Result<HpkeKeyPair> hpke_derive_key_pair(ByteSpan ikm);

// An HPKE context of one direction (RFC 9180 §5.2). Seal and open advance the
// sequence number; the exporter does not.
class HpkeContext {
 public:
  HpkeContext() = default;
  // The AEAD key and base nonce, and the key schedule's `secret` and
  // `key_schedule_context` (RFC 9180 §5.1) from which export_secret derives
  // the exporter secret when it is asked for.
  HpkeContext(Secret key, Secret base_nonce, Secret schedule_secret,
              Bytes schedule_context)
      : key_(std::move(key)),
        base_nonce_(std::move(base_nonce)),
        schedule_secret_(std::move(schedule_secret)),
        schedule_context_(std::move(schedule_context)) {}

  // AEAD encryption with the next nonce (sender side).
  [[nodiscard]] Result<Bytes> seal(ByteSpan aad, ByteSpan plaintext);
  // AEAD decryption with the next nonce (receiver side). A failed open does
  // not advance the sequence number.
  [[nodiscard]] Result<Bytes> open(ByteSpan aad, ByteSpan ciphertext);
  // The secret export of RFC 9180 §5.3.
  [[nodiscard]] Result<Secret> export_secret(ByteSpan exporter_context,
                                             size_t length) const;

 private:
  Secret key_;
  Secret base_nonce_;
  Secret schedule_secret_;
  Bytes schedule_context_;
  uint64_t seq_ = 0;
};

// A sender context with the encapsulated key to send along.
struct HpkeSenderContext {
  Bytes enc;
  HpkeContext context;
};

// SetupBaseS (RFC 9180 §5.1.1). The ephemeral key pair is derived from
// `ephemeral_ikm` (32 random bytes in normal use; fixed in test vectors).
[[nodiscard]] Result<HpkeSenderContext> hpke_setup_base_sender(
    ByteSpan recipient_public_key, ByteSpan info, ByteSpan ephemeral_ikm);

// The info_hash of RFC 9180 §5.1 for `info`. Many setups under one large
// info (a Welcome's GroupSecrets, all under its encrypted GroupInfo) hash
// it once and use hpke_setup_base_sender_hashed.
Bytes hpke_info_hash(ByteSpan info);

// SetupBaseS with the info given by its hpke_info_hash.
[[nodiscard]] Result<HpkeSenderContext> hpke_setup_base_sender_hashed(
    ByteSpan recipient_public_key, ByteSpan info_hash, ByteSpan ephemeral_ikm);

// SetupBaseR (RFC 9180 §5.1.1). Fails when `enc` is not a usable X25519 key.
[[nodiscard]] Result<HpkeContext> hpke_setup_base_receiver(
    ByteSpan enc, ByteSpan recipient_private_key, ByteSpan info);

}  // namespace mls

#endif  // QUV_MLS_CRYPTO_HPKE_H_
