/*
 * Implements HPKE base mode for one fixed suite. The sender derives an ephemeral X25519 key from
 * given key material, agrees a DH secret with the recipient's public key, turns it into a shared
 * secret and runs the key schedule. The receiver repeats the agreement using its private key and
 * the sender's enc. Both sides end with an HpkeContext holding the AEAD key, the base nonce and a
 * sequence number advanced by seal and open, plus the schedule secret and context from which
 * export_secret derives on demand. Every derivation goes through labeled_extract and
 * labeled_expand, separated by the KEM or full suite id.
 */
#include "mls/crypto/hpke.h"

#include <array>
#include <string_view>

#include "mls/crypto/primitives.h"
#include "support/try.h"

namespace mls {
namespace {

namespace p = primitives;

// RFC 9180 §7: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM.
constexpr uint16_t kKemId = 0x0020;
constexpr uint16_t kKdfId = 0x0001;
constexpr uint16_t kAeadId = 0x0001;
constexpr size_t kSecretSize = 32;  // Nsecret
constexpr size_t kPrivateKeySize = 32;

// Each suite id is an ASCII tag followed by each 16-bit id as high byte then low byte. The KEM id
// alone separates KEM derivations, while the full id separates the key schedule.
constexpr std::array<uint8_t, 5> kKemSuiteId = {'K', 'E', 'M', kKemId >> 8,
                                                kKemId & 0xff};
constexpr std::array<uint8_t, 10> kHpkeSuiteId = {
    'H',           'P',         'K',           'E',          kKemId >> 8,
    kKemId & 0xff, kKdfId >> 8, kKdfId & 0xff, kAeadId >> 8, kAeadId & 0xff};

void append(Bytes& out, ByteSpan part) {
  out.insert(out.end(), part.begin(), part.end());
}

void append(Bytes& out, std::string_view part) {
  out.insert(out.end(), part.begin(), part.end());
}

// LabeledExtract and LabeledExpand of RFC 9180 §4.
Secret labeled_extract(ByteSpan suite_id, ByteSpan salt, std::string_view label,
                       ByteSpan ikm) {
  Bytes input;
  append(input, std::string_view("HPKE-v1"));
  append(input, suite_id);
  append(input, label);
  append(input, ikm);
  Secret out = p::hkdf_extract(salt, input);
  // The concatenated input contains ikm, so after extraction the buffer is moved into a Secret
  // that goes out of scope here, treating it as secret material.
  Secret wipe(std::move(input));
  return out;
}

Result<Secret> labeled_expand(ByteSpan suite_id, ByteSpan prk,
                              std::string_view label, ByteSpan info,
                              size_t length) {
  if (length > 0xffff) return error("hpke: expand length too large");
  // The length goes first as two high-then-low bytes, so it must fit in 16 bits. For example, 16
  // gives 0x00 0x10.
  Bytes labeled_info = {static_cast<uint8_t>(length >> 8),
                        static_cast<uint8_t>(length)};
  append(labeled_info, std::string_view("HPKE-v1"));
  append(labeled_info, suite_id);
  append(labeled_info, label);
  append(labeled_info, info);
  return p::hkdf_expand(prk, labeled_info, length);
}

// ExtractAndExpand of RFC 9180 §4.1.
Result<Secret> extract_and_expand(ByteSpan dh, ByteSpan kem_context) {
  // Empty salt. The DH output is extracted, then expanded with kem_context into a 32-byte shared
  // secret.
  Secret eae_prk = labeled_extract(kKemSuiteId, {}, "eae_prk", dh);
  return labeled_expand(kKemSuiteId, eae_prk, "shared_secret", kem_context,
                        kSecretSize);
}

// psk_id_hash of mode_base: the same for every setup.
const Secret& base_psk_id_hash() {
  // A function-local static computed once on first use, because with no PSK id its input never
  // changes.
  static const Secret hash =
      labeled_extract(kHpkeSuiteId, {}, "psk_id_hash", {});
  return hash;
}

// KeySchedule of RFC 9180 §5.1 for mode_base with no PSK, with the info
// given by its info_hash. The exporter secret is left to export_secret.
Result<HpkeContext> key_schedule_hashed(ByteSpan shared_secret,
                                        ByteSpan info_hash) {
  // key_schedule_context is mode byte || psk_id_hash || info_hash, and it is kept in the context
  // for export_secret.
  Bytes context = {0x00};  // mode_base
  append(context, base_psk_id_hash());
  append(context, info_hash);
  // With no PSK the extract input is empty and the shared secret acts as the salt.
  Secret secret = labeled_extract(kHpkeSuiteId, shared_secret, "secret", {});
  QUV_ASSIGN_OR_RETURN(Secret key, labeled_expand(kHpkeSuiteId, secret, "key",
                                                  context, p::kAeadKeySize));
  QUV_ASSIGN_OR_RETURN(
      Secret nonce, labeled_expand(kHpkeSuiteId, secret, "base_nonce", context,
                                   p::kAeadNonceSize));
  return HpkeContext(std::move(key), std::move(nonce), std::move(secret),
                     std::move(context));
}

Result<HpkeContext> key_schedule(ByteSpan shared_secret, ByteSpan info) {
  return key_schedule_hashed(shared_secret, hpke_info_hash(info));
}

// The private half of DeriveKeyPair (RFC 9180 §7.1.3); X25519 takes any 32
// bytes as a private key.
Result<Secret> derive_private_key(ByteSpan ikm) {
  // Used both for DeriveKeyPair and for the sender's ephemeral key, so the same ikm always gives
  // the same private key.
  Secret dkp_prk = labeled_extract(kKemSuiteId, {}, "dkp_prk", ikm);
  return labeled_expand(kKemSuiteId, dkp_prk, "sk", {}, kPrivateKeySize);
}

Secret nonce_for(const Secret& base_nonce, uint64_t seq) {
  Secret nonce = base_nonce;
  // XORs seq into the last 8 bytes of the base nonce, high byte first, so the base nonce must be
  // at least 8 bytes long. For example, seq 0x0102 flips the last byte by 0x02 and the one before
  // it by 0x01, while seq 0 leaves the base nonce unchanged.
  for (size_t i = 0; i < 8; ++i)
    nonce.data()[nonce.size() - 1 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
  return nonce;
}

}  // namespace

void HpkeCiphertext::encode(Writer& w) const {
  w.write_opaque(kem_output);
  w.write_opaque(ciphertext);
}

Result<HpkeCiphertext> HpkeCiphertext::decode(Reader& r) {
  HpkeCiphertext out;
  QUV_ASSIGN_OR_RETURN(out.kem_output, r.read_opaque());
  // Reads fields in the order encode writes them. A malformed vector returns the reader's error
  // and no partial value.
  QUV_ASSIGN_OR_RETURN(out.ciphertext, r.read_opaque());
  return out;
}

Result<HpkeKeyPair> hpke_derive_key_pair(ByteSpan ikm) {
  QUV_ASSIGN_OR_RETURN(Secret sk, derive_private_key(ikm));
  QUV_ASSIGN_OR_RETURN(Bytes pk, p::x25519_public_key(sk));
  return HpkeKeyPair{std::move(sk), std::move(pk)};
}

Result<Bytes> HpkeContext::seal(ByteSpan aad, ByteSpan plaintext) {
  // UINT64_MAX is refused so seq_ can never wrap and reuse nonce 0. seq_ advances only after a
  // successful seal.
  if (seq_ == UINT64_MAX) return error("hpke: sequence number overflow");
  Secret nonce = nonce_for(base_nonce_, seq_);
  QUV_ASSIGN_OR_RETURN(Bytes ct,
                       p::aes128gcm_seal(key_, nonce, aad, plaintext));
  ++seq_;
  return ct;
}

Result<Bytes> HpkeContext::open(ByteSpan aad, ByteSpan ciphertext) {
  if (seq_ == UINT64_MAX) return error("hpke: sequence number overflow");
  Secret nonce = nonce_for(base_nonce_, seq_);
  QUV_ASSIGN_OR_RETURN(Bytes pt,
                       p::aes128gcm_open(key_, nonce, aad, ciphertext));
  // Reached only when the tag verifies, so a failed open can be retried with the same nonce.
  ++seq_;
  return pt;
}

Result<Secret> HpkeContext::export_secret(ByteSpan exporter_context,
                                          size_t length) const {
  // The exporter secret is rederived on every call from the stored schedule secret and context.
  // The sequence number is not touched.
  QUV_ASSIGN_OR_RETURN(Secret exporter,
                       labeled_expand(kHpkeSuiteId, schedule_secret_, "exp",
                                      schedule_context_, p::kHashSize));
  return labeled_expand(kHpkeSuiteId, exporter, "sec", exporter_context,
                        length);
}

Bytes hpke_info_hash(ByteSpan info) {
  Secret hash = labeled_extract(kHpkeSuiteId, {}, "info_hash", info);
  // Copies the extract output into plain Bytes for callers such as encrypt_context_hash.
  return Bytes(hash.span().begin(), hash.span().end());
}

Result<HpkeSenderContext> hpke_setup_base_sender(ByteSpan recipient_public_key,
                                                 ByteSpan info,
                                                 ByteSpan ephemeral_ikm) {
  return hpke_setup_base_sender_hashed(recipient_public_key,
                                       hpke_info_hash(info), ephemeral_ikm);
}

Result<HpkeSenderContext> hpke_setup_base_sender_hashed(
    ByteSpan recipient_public_key, ByteSpan info_hash, ByteSpan ephemeral_ikm) {
  // Encap of RFC 9180 §4.1: the ephemeral public key comes with the DH.
  QUV_ASSIGN_OR_RETURN(Secret ephemeral, derive_private_key(ephemeral_ikm));
  QUV_ASSIGN_OR_RETURN(p::X25519Agreement dh,
                       p::x25519_agree(ephemeral, recipient_public_key));
  // kem_context is enc || pkR. The receiver builds the same bytes from enc and its own derived
  // public key, and any difference yields a different shared secret.
  Bytes kem_context = dh.own_public_key;
  append(kem_context, recipient_public_key);
  QUV_ASSIGN_OR_RETURN(Secret shared,
                       extract_and_expand(dh.shared, kem_context));
  QUV_ASSIGN_OR_RETURN(HpkeContext ctx, key_schedule_hashed(shared, info_hash));
  // enc is the ephemeral public key that the agreement computed from the ephemeral private key.
  return HpkeSenderContext{std::move(dh.own_public_key), std::move(ctx)};
}

Result<HpkeContext> hpke_setup_base_receiver(ByteSpan enc,
                                             ByteSpan recipient_private_key,
                                             ByteSpan info) {
  // Decap of RFC 9180 §4.1.
  QUV_ASSIGN_OR_RETURN(p::X25519Agreement dh,
                       p::x25519_agree(recipient_private_key, enc));
  Bytes kem_context(enc.begin(), enc.end());
  // Here own_public_key is the recipient's public key, so enc followed by it matches the sender's
  // kem_context.
  append(kem_context, dh.own_public_key);
  QUV_ASSIGN_OR_RETURN(Secret shared,
                       extract_and_expand(dh.shared, kem_context));
  return key_schedule(shared, info);
}

}  // namespace mls
