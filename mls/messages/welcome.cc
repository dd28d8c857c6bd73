/*
 * Gives the wire formats of GroupSecrets, EncryptedGroupSecrets and Welcome, and the two
 * encryption layers of a Welcome. The encoded GroupInfo is AEAD-sealed under a key and nonce from
 * welcome_key. Each joiner's GroupSecrets are HPKE-encrypted to its init key with the label
 * "Welcome" and the encrypted GroupInfo as context, so a secrets ciphertext opens only alongside
 * that exact GroupInfo ciphertext. The prepared pair splits context hashing from encryption so one
 * hash serves many recipients. Plaintext secrets pass through Secret values.
 */
#include "mls/messages/welcome.h"

#include <algorithm>

#include "mls/schedule/key_schedule.h"

namespace mls {
namespace {

// The one label for encryption, decryption and the prepared context hash; if they differed, no
// joiner could decrypt.
constexpr std::string_view kWelcomeLabel = "Welcome";

}  // namespace

void GroupSecrets::encode(Writer& w) const {
  w.write_opaque(joiner_secret);
  // The optional is written as a presence flag followed, when present, by the secret as opaque
  // bytes.
  w.write_optional(path_secret,
                   [](Writer& out, const Secret& s) { out.write_opaque(s); });
  w.write_list(psks);
}

Result<GroupSecrets> GroupSecrets::decode(Reader& r) {
  GroupSecrets g;
  QUV_ASSIGN_OR_RETURN(g.joiner_secret, r.read_secret());
  QUV_ASSIGN_OR_RETURN(g.path_secret, read_optional<Secret>(r, [](Reader& in) {
                         return in.read_secret();
                       }));
  QUV_ASSIGN_OR_RETURN(g.psks, read_list<PreSharedKeyId>(r));
  return g;
}

void EncryptedGroupSecrets::encode(Writer& w) const {
  w.write_opaque(new_member);
  encrypted_group_secrets.encode(w);
}

Result<EncryptedGroupSecrets> EncryptedGroupSecrets::decode(Reader& r) {
  EncryptedGroupSecrets e;
  QUV_ASSIGN_OR_RETURN(e.new_member, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(e.encrypted_group_secrets, HpkeCiphertext::decode(r));
  return e;
}

void Welcome::encode(Writer& w) const {
  w.write_u16(cipher_suite);
  w.write_list(secrets);
  w.write_opaque(encrypted_group_info);
}

Result<Welcome> Welcome::decode(Reader& r) {
  Welcome m;
  QUV_ASSIGN_OR_RETURN(m.cipher_suite, r.read_u16());
  QUV_ASSIGN_OR_RETURN(m.secrets, read_list<EncryptedGroupSecrets>(r));
  QUV_ASSIGN_OR_RETURN(m.encrypted_group_info, r.read_opaque());
  return m;
}

// Linear scan returning the first entry whose reference matches byte for byte; the four-iterator
// std::equal also requires equal lengths, so a prefix never matches.
const EncryptedGroupSecrets* Welcome::find(ByteSpan key_package_ref) const {
  for (const EncryptedGroupSecrets& e : secrets) {
    if (std::equal(e.new_member.begin(), e.new_member.end(),
                   key_package_ref.begin(), key_package_ref.end()))
      return &e;
  }
  return nullptr;
}

Result<HpkeCiphertext> encrypt_group_secrets(const CipherSuite& suite,
                                             ByteSpan init_key,
                                             ByteSpan encrypted_group_info,
                                             const GroupSecrets& secrets) {
  // The encoded secrets are kept in a Secret so this plaintext copy is wiped after encryption.
  Secret plaintext(encode(secrets));
  return suite.encrypt_with_label(init_key, kWelcomeLabel, encrypted_group_info,
                                  plaintext);
}

Bytes welcome_context_hash(const CipherSuite& suite,
                           ByteSpan encrypted_group_info) {
  return suite.encrypt_context_hash(kWelcomeLabel, encrypted_group_info);
}

Result<HpkeCiphertext> encrypt_group_secrets_prepared(
    const CipherSuite& suite, ByteSpan init_key, ByteSpan context_hash,
    const GroupSecrets& secrets, ByteSpan ephemeral_ikm) {
  Secret plaintext(encode(secrets));
  // Same plaintext as encrypt_group_secrets; only the context hash and ephemeral key material are
  // supplied by the caller.
  return suite.encrypt_with_context_hash(init_key, context_hash, plaintext,
                                         ephemeral_ikm);
}

Result<GroupSecrets> decrypt_group_secrets(const CipherSuite& suite,
                                           ByteSpan init_private_key,
                                           ByteSpan encrypted_group_info,
                                           const HpkeCiphertext& ciphertext) {
  QUV_ASSIGN_OR_RETURN(
      Bytes plain, suite.decrypt_with_label(init_private_key, kWelcomeLabel,
                                            encrypted_group_info, ciphertext));
  // Wrapped before decoding so the decrypted bytes are wiped whether or not decoding succeeds.
  Secret wiped(std::move(plain));
  return decode_all<GroupSecrets>(wiped);
}

Result<Bytes> encrypt_group_info(const CipherSuite& suite,
                                 const Secret& welcome_secret,
                                 ByteSpan group_info) {
  QUV_ASSIGN_OR_RETURN(WelcomeKey k, welcome_key(suite, welcome_secret));
  // Sealed with empty associated data; the key and nonce both come from the welcome secret alone.
  return suite.seal(k.key, k.nonce, {}, group_info);
}

Result<Bytes> decrypt_group_info(const CipherSuite& suite,
                                 const Secret& welcome_secret,
                                 ByteSpan encrypted_group_info) {
  QUV_ASSIGN_OR_RETURN(WelcomeKey k, welcome_key(suite, welcome_secret));
  return suite.open(k.key, k.nonce, {}, encrypted_group_info);
}

}  // namespace mls
