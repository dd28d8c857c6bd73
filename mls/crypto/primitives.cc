/*
 * Implements the suite's primitives on OpenSSL's EVP interface: one-shot, two-part and streamed
 * SHA-256, an HMAC built directly on a digest context, HKDF over that HMAC, AES-128-GCM seal and
 * open, and X25519 and Ed25519 operations on raw 32-byte keys. Each OpenSSL object is held by a
 * unique_ptr with the matching free function, so every early return releases it. SHA-256 and
 * AES-128-GCM are fetched once into function-local statics that all callers share. Digest failures
 * abort the process, while bad input gives an error Result, or false in verification. Intermediate
 * key material in HMAC and HKDF, and plaintext from a failed open, is wiped with OPENSSL_cleanse.
 */
#include "mls/crypto/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "support/try.h"

namespace mls::primitives {
namespace {

// Deleters that let unique_ptr call the matching OpenSSL free function on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's cipher update takes an int length, so larger sizes are refused before the cast instead
// of being truncated.
bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// OpenSSL 3 looks an algorithm up by name, under a lock, on every implicit
// use. The algorithms of the suite are fetched once per process instead and
// kept until exit; fetched objects are safe to share between threads.
const EVP_MD* sha256_md() {
  // Function-local static: initialised once with thread-safe initialisation and never freed. A
  // failed fetch aborts, since no digest could be computed.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (md == nullptr) std::abort();
  return md;
}

const EVP_CIPHER* aes128gcm_cipher() {
  static EVP_CIPHER* const cipher =
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  if (cipher == nullptr) std::abort();
  return cipher;
}

// Yields an empty Pkey when OpenSSL rejects the raw bytes; every caller tests it before use.
Pkey make_private(int type, ByteSpan raw) {
  return Pkey(
      EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
}

Pkey make_public(int type, ByteSpan raw) {
  return Pkey(
      EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
}

// Reads the raw public key into 32 bytes; any other length is an error. The size fits both X25519
// and Ed25519 keys.
Result<Bytes> raw_public(const Pkey& key) {
  Bytes out(32);
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 ||
      len != out.size())
    return error("crypto: cannot read public key");
  return out;
}

}  // namespace

Bytes sha256(ByteSpan data) {
  Bytes out(kHashSize);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(),
                 nullptr) != 1)
    std::abort();  // SHA-256 cannot fail short of a broken library.
  return out;
}

// Feeds both spans into one context, so the result equals sha256 of their concatenation without
// building it.
Bytes sha256(ByteSpan first, ByteSpan second) {
  Bytes out(kHashSize);
  unsigned int len = 0;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
    std::abort();  // as above
  return out;
}

// The context is created and initialised once here; finish() re-initialises it for each next
// digest.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1)
    std::abort();  // as above
}

// Frees the raw context. Copying is deleted, so exactly one object owns it.
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::update(ByteSpan data) {
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) std::abort();
}

// Because of the re-initialisation, an update() after finish() starts a fresh digest.
std::array<uint8_t, kHashSize> Sha256Stream::finish() {
  std::array<uint8_t, kHashSize> out;
  unsigned int len = 0;
  // Initialising again with the same digest keeps the context's state
  // object: no new allocation for the next digest.
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != kHashSize ||
      EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1)
    std::abort();  // as above
  return out;
}

Bytes hmac_sha256(ByteSpan key, ByteSpan data) {
  // RFC 2104: H((K0 ^ opad) || H((K0 ^ ipad) || data)), K0 being the key
  // padded with zeros to the block size (or its hash, when longer). Built
  // on one digest context: OpenSSL's HMAC object costs more to set up than
  // the four or so SHA-256 blocks of a key derivation.
  constexpr size_t kBlockSize = 64;
  std::array<uint8_t, kBlockSize> pad{};
  // Keys longer than the 64-byte block are hashed to 32 bytes first. Shorter keys are copied, and
  // the rest of pad stays zero from its value-initialisation; for example, a 32-byte salt fills
  // the first half.
  if (key.size() > kBlockSize) {
    Bytes hashed = sha256(key);
    std::copy(hashed.begin(), hashed.end(), pad.begin());
    OPENSSL_cleanse(hashed.data(), hashed.size());
  } else {
    std::copy(key.begin(), key.end(), pad.begin());
  }
  // Inner pad: the inner digest of (K0 ^ 0x36) followed by data is written into out.
  for (uint8_t& b : pad) b ^= 0x36;
  Bytes out(kHashSize);
  unsigned int len = 0;
  MdCtx ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), pad.data(), pad.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
            EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 &&
            len == kHashSize;
  // XOR with 0x36 ^ 0x5c turns each K0 ^ 0x36 byte into K0 ^ 0x5c, the outer pad, with no second
  // copy of K0. A zero key byte goes from 0x36 to 0x5c.
  for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
  // The outer digest reads the inner result from out and overwrites it with the MAC. Each step
  // runs only while ok still holds.
  ok = ok && EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) == 1 &&
       EVP_DigestUpdate(ctx.get(), pad.data(), pad.size()) == 1 &&
       EVP_DigestUpdate(ctx.get(), out.data(), out.size()) == 1 &&
       EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == kHashSize;
  // The pad holds key material in both phases, so it is wiped before the abort check.
  OPENSSL_cleanse(pad.data(), pad.size());
  if (!ok) std::abort();  // SHA-256 cannot fail short of a broken library.
  return out;
}

Secret hkdf_extract(ByteSpan salt, ByteSpan ikm) {
  // RFC 5869 §2.2: PRK = HMAC-Hash(salt, IKM); a missing salt is HashLen
  // zeros, which HMAC treats exactly as an empty key.
  return Secret(hmac_sha256(salt, ikm));
}

Result<Secret> hkdf_expand(ByteSpan prk, ByteSpan info, size_t length) {
  // The one-byte counter i can number at most 255 blocks: 255 * 32 = 8160 bytes.
  if (length > 255 * kHashSize) return error("hkdf: output too long");
  // RFC 5869 §2.3: T(i) = HMAC(PRK, T(i-1) | info | i).
  Bytes out;
  // Room for one spare block, because the last block is appended whole and trimmed later. For
  // example, length 40 takes two blocks, 64 bytes, of which 40 are kept.
  out.reserve(length + kHashSize);
  Bytes block;
  Bytes input;
  // For length 0 the loop never runs and the result is an empty Secret. The check above keeps i
  // within 1 to 255.
  for (uint8_t i = 1; out.size() < length; ++i) {
    input.clear();
    input.insert(input.end(), block.begin(), block.end());
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(i);
    // The previous block is key material, so it is wiped before it is replaced.
    OPENSSL_cleanse(block.data(), block.size());
    block = hmac_sha256(prk, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(input.data(), input.size());
  // Copies only the first length bytes, then wipes the whole buffer, including the surplus of the
  // last block.
  Secret result(ByteSpan(out).first(length));
  OPENSSL_cleanse(out.data(), out.size());
  return result;
}

Result<Bytes> aes128gcm_seal(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                             ByteSpan plaintext) {
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize)
    return error("aead: bad key or nonce size");
  if (!fits_int(aad.size()) || !fits_int(plaintext.size()))
    return error("aead: input too long");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // A GCM ciphertext has the plaintext's length; the 16-byte tag follows it in the same buffer.
  Bytes out(plaintext.size() + kAeadTagSize);
  int len = 0;
  int total = 0;
  // The AAD goes in with a null output buffer, which marks it as additional data. An empty AAD
  // skips that call.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), aes128gcm_cipher(), nullptr, key.data(),
                         nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1)
    return error("aead: encryption failed");
  total = len;
  // The tag is read into the last 16 bytes, right after the plaintext.size() bytes of ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagSize,
                          out.data() + plaintext.size()) != 1)
    return error("aead: encryption failed");
  return out;
}

Result<Bytes> aes128gcm_open(ByteSpan key, ByteSpan nonce, ByteSpan aad,
                             ByteSpan ciphertext) {
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize)
    return error("aead: bad key or nonce size");
  if (ciphertext.size() < kAeadTagSize)
    return error("aead: ciphertext shorter than its tag");
  if (!fits_int(aad.size()) || !fits_int(ciphertext.size()))
    return error("aead: input too long");
  // The last 16 bytes are the tag; for example, a 45-byte input gives a 29-byte plaintext.
  size_t body = ciphertext.size() - kAeadTagSize;
  // Copied into its own buffer because the control call takes a non-const pointer.
  Bytes tag(ciphertext.begin() + static_cast<std::ptrdiff_t>(body),
            ciphertext.end());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(body);
  int len = 0;
  // The tag is set before the final call, which checks it. Any failure wipes the decrypted bytes,
  // so unauthenticated plaintext never leaves the function.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), aes128gcm_cipher(), nullptr, key.data(),
                         nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(),
                        static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagSize,
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return error("aead: authentication failed");
  }
  return out;
}

Result<Bytes> x25519_public_key(ByteSpan private_key) {
  if (private_key.size() != kX25519KeySize)
    return error("x25519: bad private key size");
  Pkey key = make_private(EVP_PKEY_X25519, private_key);
  if (!key) return error("x25519: bad private key");
  return raw_public(key);
}

namespace {

// The shared secret of `mine` and `peer_public_key`, refused when it is all
// zero (a low-order peer key).
Result<Secret> agree(const Pkey& mine, ByteSpan peer_public_key) {
  // Both keys are tested after the peer key is made, so a null mine passed in by a caller is
  // refused here too.
  Pkey peer = make_public(EVP_PKEY_X25519, peer_public_key);
  if (!mine || !peer) return error("x25519: bad key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  Bytes shared(kX25519KeySize);
  size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 ||
      len != shared.size()) {
    Secret wipe(std::move(shared));
    return error("x25519: key agreement failed");
  }
  // ORs every byte, so the zero test looks at all 32 bytes whatever their values.
  uint8_t any = 0;
  for (uint8_t b : shared) any |= b;
  Secret out(std::move(shared));
  if (any == 0) return error("x25519: low-order public key");
  return out;
}

}  // namespace

Result<Secret> x25519(ByteSpan private_key, ByteSpan peer_public_key) {
  if (private_key.size() != kX25519KeySize ||
      peer_public_key.size() != kX25519KeySize)
    return error("x25519: bad key size");
  // make_private may yield null; agree reports that as a bad key.
  return agree(make_private(EVP_PKEY_X25519, private_key), peer_public_key);
}

Result<X25519Agreement> x25519_agree(ByteSpan private_key,
                                     ByteSpan peer_public_key) {
  if (private_key.size() != kX25519KeySize ||
      peer_public_key.size() != kX25519KeySize)
    return error("x25519: bad key size");
  // One key object serves both the agreement and the reading of its own public key.
  Pkey mine = make_private(EVP_PKEY_X25519, private_key);
  if (!mine) return error("x25519: bad key");
  QUV_ASSIGN_OR_RETURN(Secret shared, agree(mine, peer_public_key));
  QUV_ASSIGN_OR_RETURN(Bytes own, raw_public(mine));
  return X25519Agreement{std::move(shared), std::move(own)};
}

Result<Bytes> ed25519_public_key(ByteSpan private_key) {
  if (private_key.size() != kEd25519KeySize)
    return error("ed25519: bad private key size");
  Pkey key = make_private(EVP_PKEY_ED25519, private_key);
  if (!key) return error("ed25519: bad private key");
  return raw_public(key);
}

Result<Bytes> ed25519_sign(ByteSpan private_key, ByteSpan message) {
  if (private_key.size() != kEd25519KeySize)
    return error("ed25519: bad private key size");
  Pkey key = make_private(EVP_PKEY_ED25519, private_key);
  MdCtx ctx(EVP_MD_CTX_new());
  Bytes sig(kEd25519SignatureSize);
  size_t len = sig.size();
  // A null key from a rejected seed and every OpenSSL failure share one error text. Ed25519 takes
  // no separate digest, hence the null digest arguments.
  if (!key || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) !=
          1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(),
                     message.size()) != 1 ||
      len != sig.size())
    return error("ed25519: signing failed");
  return sig;
}

bool ed25519_verify(ByteSpan public_key_bytes, ByteSpan message,
                    ByteSpan signature) {
  if (public_key_bytes.size() != kEd25519KeySize ||
      signature.size() != kEd25519SignatureSize)
    return false;
  Pkey key = make_public(EVP_PKEY_ED25519, public_key_bytes);
  MdCtx ctx(EVP_MD_CTX_new());
  // Any failure, from making the key to verifying, gives false rather than an error.
  return key && ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr,
                              key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          message.data(), message.size()) == 1;
}

}  // namespace mls::primitives
