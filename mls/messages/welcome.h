// Welcome (RFC 9420 §12.4.3.1): the group secrets encrypted to each new
// member's init key and the GroupInfo encrypted under the welcome secret.
#ifndef MLS_MESSAGES_WELCOME_H_
#define MLS_MESSAGES_WELCOME_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/secret.h"
#include "mls/codec/writer.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/crypto/hpke.h"
#include "mls/schedule/psk.h"

namespace mls {

// GroupSecrets: what each new member decrypts. Secrets wipe themselves.
struct GroupSecrets {
  Secret joiner_secret;
  // The path secret of the lowest node shared by the committer's and the
  // new member's direct paths, when the commit had a path.
  std::optional<Secret> path_secret;
  std::vector<PreSharedKeyId> psks;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<GroupSecrets> decode(Reader& r);
  bool operator==(const GroupSecrets&) const = default;
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HpkeCiphertext encrypted_group_secrets;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<EncryptedGroupSecrets> decode(Reader& r);
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  uint16_t cipher_suite = kCipherSuiteX25519Aes128GcmSha256Ed25519;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Welcome> decode(Reader& r);
  bool operator==(const Welcome&) const = default;

  // The entry for the key package with reference `key_package_ref`, or
  // nullptr when there is none.
  [[nodiscard]] const EncryptedGroupSecrets* find(
      ByteSpan key_package_ref) const;
};

// EncryptWithLabel(init_key, "Welcome", encrypted_group_info, secrets).
[[nodiscard]] Result<HpkeCiphertext> encrypt_group_secrets(
    const CipherSuite& suite, ByteSpan init_key, ByteSpan encrypted_group_info,
    const GroupSecrets& secrets);

// For the many recipients of one Welcome: the HPKE context hash of its
// encrypted GroupInfo, computed once (it holds the ratchet tree, so hashing
// it per recipient would make a large Welcome quadratic), ...
Bytes welcome_context_hash(const CipherSuite& suite,
                           ByteSpan encrypted_group_info);

// ... then encrypt_group_secrets with that hash and with the HPKE ephemeral
// key material given (CipherSuite::hpke_ephemeral_size() bytes) instead of
// drawn from the suite's random source, for encryptions on worker threads.
// The result is the one encrypt_group_secrets gives for the same
// randomness.
[[nodiscard]] Result<HpkeCiphertext> encrypt_group_secrets_prepared(
    const CipherSuite& suite, ByteSpan init_key, ByteSpan context_hash,
    const GroupSecrets& secrets, ByteSpan ephemeral_ikm);

// The inverse: decrypts with the init private key and decodes. Fails when
// decryption fails or the plaintext is not exactly one GroupSecrets.
[[nodiscard]] Result<GroupSecrets> decrypt_group_secrets(
    const CipherSuite& suite, ByteSpan init_private_key,
    ByteSpan encrypted_group_info, const HpkeCiphertext& ciphertext);

// AEAD encryption of an encoded GroupInfo under the welcome key and nonce
// derived from `welcome_secret` (no associated data).
[[nodiscard]] Result<Bytes> encrypt_group_info(const CipherSuite& suite,
                                               const Secret& welcome_secret,
                                               ByteSpan group_info);

// The inverse; returns the encoded GroupInfo. Fails when the tag does not
// verify.
[[nodiscard]] Result<Bytes> decrypt_group_info(const CipherSuite& suite,
                                               const Secret& welcome_secret,
                                               ByteSpan encrypted_group_info);

}  // namespace mls

#endif  // MLS_MESSAGES_WELCOME_H_
