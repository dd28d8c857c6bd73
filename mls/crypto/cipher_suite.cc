/*
 * Implements suite 0x0001 of MLS by forwarding hashing, HMAC, HKDF, AES-128-GCM, Ed25519 and
 * X25519 work to the primitives layer and the HPKE functions, and adds the labelled MLS forms on
 * top. Each labelled operation builds its input with a Writer. Signatures and HPKE encryption use
 * labeled_content, while expand_with_label builds a KDFLabel that derive_secret and
 * derive_tree_secret reuse. The only state is the injected random source. Key generation,
 * hpke_seal, the four-argument encrypt_with_label and hpke_export_sender read it through
 * random_secret, and the forms taking ephemeral_ikm never read it.
 */
#include "mls/crypto/cipher_suite.h"

#include "mls/codec/writer.h"
#include "mls/crypto/primitives.h"
#include "support/try.h"

namespace mls {
namespace {

namespace p = primitives;

// Prepended to every short label in labeled_content and expand_with_label, so a caller passes
// "epoch" and the encoded label reads "MLS 1.0 epoch". ref_hash does not add it.
constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

// Views the characters as bytes without copying, so the span is valid only while the viewed text
// lives, which holds for the literals and label arguments used here.
ByteSpan as_bytes(std::string_view text) {
  return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// struct { opaque label<V>; opaque content<V>; }: the shape shared by
// SignContent and EncryptContext (RFC 9420 §5.1.2, §5.1.3).
Bytes labeled_content(std::string_view label, ByteSpan content) {
  Writer w;
  // Prefix and label are written inside one vector, so the encoded label is their concatenation
  // under a single length, not two separate vectors.
  w.write_vector([&](Writer& v) {
    v.write_bytes(as_bytes(kLabelPrefix));
    v.write_bytes(as_bytes(label));
  });
  // Content goes last as its own opaque vector. The result is what sign_with_label signs and what
  // encrypt_with_label passes to HPKE as info.
  w.write_opaque(content);
  return w.take();
}

}  // namespace

CipherSuite::CipherSuite(RandomSource random) : random_(std::move(random)) {}

// Only the one wire id is accepted. For example, 2 or 0x0a0a returns an error naming the id.
Result<CipherSuite> CipherSuite::from_id(uint16_t id, RandomSource random) {
  if (id != kCipherSuiteX25519Aes128GcmSha256Ed25519)
    return error("unsupported cipher suite " + std::to_string(id));
  return CipherSuite(std::move(random));
}

Bytes CipherSuite::hash(ByteSpan data) const { return p::sha256(data); }

Bytes CipherSuite::hash(ByteSpan first, ByteSpan second) const {
  return p::sha256(first, second);
}

Bytes CipherSuite::mac(ByteSpan key, ByteSpan data) const {
  return p::hmac_sha256(key, data);
}

Secret CipherSuite::extract(ByteSpan salt, ByteSpan ikm) const {
  return p::hkdf_extract(salt, ikm);
}

Result<Secret> CipherSuite::expand(ByteSpan prk, ByteSpan info,
                                   size_t length) const {
  return p::hkdf_expand(prk, info, length);
}

Result<Secret> CipherSuite::expand_with_label(ByteSpan secret,
                                              std::string_view label,
                                              ByteSpan context,
                                              size_t length) const {
  // RFC 9420 §8: KDFLabel { uint16 length; opaque label<V>; opaque context<V>;
  // }
  if (length > 0xffff) return error("expand_with_label: length too large");
  // The requested length is written as a uint16, which is why lengths over 0xffff are rejected
  // above instead of being truncated by the cast.
  Writer w;
  w.write_u16(static_cast<uint16_t>(length));
  w.write_vector([&](Writer& v) {
    v.write_bytes(as_bytes(kLabelPrefix));
    v.write_bytes(as_bytes(label));
  });
  w.write_opaque(context);
  Secret info(w.take());
  // hkdf_expand can still fail for lengths it cannot produce, such as above 255 * Nh per the
  // header, and that error is returned unchanged.
  return p::hkdf_expand(secret, info, length);
}

Result<Secret> CipherSuite::derive_secret(ByteSpan secret,
                                          std::string_view label) const {
  // Empty context with hash_size() output, so DeriveSecret yields 32 bytes for this suite.
  return expand_with_label(secret, label, {}, hash_size());
}

Result<Secret> CipherSuite::derive_tree_secret(ByteSpan secret,
                                               std::string_view label,
                                               uint32_t generation,
                                               size_t length) const {
  Writer w;
  // The generation written as a uint32 is the whole context, so generations 0 and 1 give different
  // secrets from the same secret and label.
  w.write_u32(generation);
  return expand_with_label(secret, label, w.bytes(), length);
}

Bytes CipherSuite::ref_hash(std::string_view label, ByteSpan value) const {
  Writer w;
  // No prefix is added here, unlike the other labelled forms, so label must already be full (e.g.
  // kKeyPackageRefLabel). Label and value are each written as opaque vectors before hashing with
  // SHA-256.
  w.write_opaque(as_bytes(label));
  w.write_opaque(value);
  return p::sha256(w.bytes());
}

Result<Bytes> CipherSuite::seal(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                                ByteSpan plaintext) const {
  return p::aes128gcm_seal(key, nonce, aad, plaintext);
}

Result<Bytes> CipherSuite::open(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                                ByteSpan ciphertext) const {
  return p::aes128gcm_open(key, nonce, aad, ciphertext);
}

Result<SignatureKeyPair> CipherSuite::generate_signature_key_pair() const {
  // The Ed25519 private key is the random seed itself and the public key is computed from it. A
  // failed draw or derivation returns the error and no key.
  QUV_ASSIGN_OR_RETURN(Secret seed, random_secret(p::kEd25519KeySize));
  QUV_ASSIGN_OR_RETURN(Bytes pub, p::ed25519_public_key(seed));
  return SignatureKeyPair{std::move(seed), std::move(pub)};
}

Result<Bytes> CipherSuite::signature_public_key(ByteSpan private_key) const {
  return p::ed25519_public_key(private_key);
}

Result<Bytes> CipherSuite::sign(ByteSpan private_key, ByteSpan message) const {
  return p::ed25519_sign(private_key, message);
}

bool CipherSuite::verify(ByteSpan public_key, ByteSpan message,
                         ByteSpan signature) const {
  return p::ed25519_verify(public_key, message, signature);
}

Result<Bytes> CipherSuite::sign_with_label(ByteSpan private_key,
                                           std::string_view label,
                                           ByteSpan content) const {
  // Signs the encoded SignContent rather than content itself, so the signature fails under plain
  // verify or under any other label.
  return p::ed25519_sign(private_key, labeled_content(label, content));
}

bool CipherSuite::verify_with_label(ByteSpan public_key, std::string_view label,
                                    ByteSpan content,
                                    ByteSpan signature) const {
  return p::ed25519_verify(public_key, labeled_content(label, content),
                           signature);
}

Result<HpkeKeyPair> CipherSuite::generate_hpke_key_pair() const {
  QUV_ASSIGN_OR_RETURN(Secret ikm, random_secret(p::kX25519KeySize));
  // The random bytes serve as DeriveKeyPair input key material, not directly as the private key.
  return hpke_derive_key_pair(ikm);
}

Result<HpkeKeyPair> CipherSuite::derive_key_pair(ByteSpan secret) const {
  return hpke_derive_key_pair(secret);
}

Result<Bytes> CipherSuite::hpke_public_key(ByteSpan private_key) const {
  return p::x25519_public_key(private_key);
}

Result<HpkeCiphertext> CipherSuite::hpke_seal(ByteSpan public_key,
                                              ByteSpan info, ByteSpan aad,
                                              ByteSpan plaintext) const {
  // A fresh ephemeral ikm is drawn on every call, and the sender context seals only once, so its
  // sequence number is 0 for this ciphertext.
  QUV_ASSIGN_OR_RETURN(Secret ikm, random_secret(p::kX25519KeySize));
  QUV_ASSIGN_OR_RETURN(HpkeSenderContext sender,
                       hpke_setup_base_sender(public_key, info, ikm));
  QUV_ASSIGN_OR_RETURN(Bytes ct, sender.context.seal(aad, plaintext));
  return HpkeCiphertext{std::move(sender.enc), std::move(ct)};
}

Result<Bytes> CipherSuite::hpke_open(ByteSpan private_key, ByteSpan info,
                                     ByteSpan aad,
                                     const HpkeCiphertext& ct) const {
  // ct.kem_output is the sender's enc. A mismatched key, info or aad fails either during setup or
  // when open checks the tag.
  QUV_ASSIGN_OR_RETURN(
      HpkeContext receiver,
      hpke_setup_base_receiver(ct.kem_output, private_key, info));
  return receiver.open(aad, ct.ciphertext);
}

Result<HpkeCiphertext> CipherSuite::encrypt_with_label(
    ByteSpan public_key, std::string_view label, ByteSpan context,
    ByteSpan plaintext) const {
  // EncryptContext is the HPKE info and aad is empty. The random draw happens inside hpke_seal.
  return hpke_seal(public_key, labeled_content(label, context), {}, plaintext);
}

Result<HpkeCiphertext> CipherSuite::encrypt_with_label(
    ByteSpan public_key, std::string_view label, ByteSpan context,
    ByteSpan plaintext, ByteSpan ephemeral_ikm) const {
  // The size is checked before any use, so the ephemeral derivation never sees short or long
  // material and the random source stays untouched.
  if (ephemeral_ikm.size() != hpke_ephemeral_size())
    return error("hpke: ephemeral key material of the wrong size");
  QUV_ASSIGN_OR_RETURN(
      HpkeSenderContext sender,
      hpke_setup_base_sender(public_key, labeled_content(label, context),
                             ephemeral_ikm));
  QUV_ASSIGN_OR_RETURN(Bytes ct, sender.context.seal({}, plaintext));
  return HpkeCiphertext{std::move(sender.enc), std::move(ct)};
}

Bytes CipherSuite::encrypt_context_hash(std::string_view label,
                                        ByteSpan context) const {
  // Hashes the same EncryptContext that encrypt_with_label passes as info. With this hash and the
  // same ephemeral_ikm, encrypt_with_context_hash yields the same ciphertext as
  // encrypt_with_label.
  return hpke_info_hash(labeled_content(label, context));
}

Result<HpkeCiphertext> CipherSuite::encrypt_with_context_hash(
    ByteSpan public_key, ByteSpan context_hash, ByteSpan plaintext,
    ByteSpan ephemeral_ikm) const {
  if (ephemeral_ikm.size() != hpke_ephemeral_size())
    return error("hpke: ephemeral key material of the wrong size");
  QUV_ASSIGN_OR_RETURN(
      HpkeSenderContext sender,
      hpke_setup_base_sender_hashed(public_key, context_hash, ephemeral_ikm));
  QUV_ASSIGN_OR_RETURN(Bytes ct, sender.context.seal({}, plaintext));
  return HpkeCiphertext{std::move(sender.enc), std::move(ct)};
}

Result<Bytes> CipherSuite::decrypt_with_label(ByteSpan private_key,
                                              std::string_view label,
                                              ByteSpan context,
                                              const HpkeCiphertext& ct) const {
  return hpke_open(private_key, labeled_content(label, context), {}, ct);
}

Result<CipherSuite::Export> CipherSuite::hpke_export_sender(
    ByteSpan public_key, ByteSpan info, ByteSpan exporter_context,
    size_t length) const {
  // Only the sender context's exporter is used and nothing is sealed. kem_output must reach the
  // receiver for hpke_export_receiver to agree.
  QUV_ASSIGN_OR_RETURN(Secret ikm, random_secret(p::kX25519KeySize));
  QUV_ASSIGN_OR_RETURN(HpkeSenderContext sender,
                       hpke_setup_base_sender(public_key, info, ikm));
  QUV_ASSIGN_OR_RETURN(Secret secret,
                       sender.context.export_secret(exporter_context, length));
  return Export{std::move(sender.enc), std::move(secret)};
}

Result<Secret> CipherSuite::hpke_export_receiver(ByteSpan private_key,
                                                 ByteSpan kem_output,
                                                 ByteSpan info,
                                                 ByteSpan exporter_context,
                                                 size_t length) const {
  QUV_ASSIGN_OR_RETURN(HpkeContext receiver,
                       hpke_setup_base_receiver(kem_output, private_key, info));
  return receiver.export_secret(exporter_context, length);
}

Result<Secret> CipherSuite::random_secret(size_t size) const {
  // The buffer is allocated zeroed at exactly size bytes for the source to fill. An empty
  // RandomSource fails just like a source returning false, and no partly filled secret is
  // returned.
  Secret out = Secret::zeros(size);
  if (!random_ || !random_(std::span<uint8_t>(out.data(), out.size())))
    return error("random source failed");
  return out;
}

Result<Bytes> CipherSuite::random_bytes(size_t size) const {
  Bytes out(size);
  // Same failure rules as random_secret, with the output in plain Bytes.
  if (!random_ || !random_(out)) return error("random source failed");
  return out;
}

}  // namespace mls
