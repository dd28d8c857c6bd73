/*
 * Checks each welcome case by acting as the joining member. It unwraps the KeyPackage and Welcome
 * from their MLSMessage envelopes, finds the group secrets meant for that KeyPackage and decrypts
 * them with the init private key. It then derives the welcome secret to decrypt the GroupInfo and
 * checks the GroupInfo signature against the signer key. Finally, the epoch secrets derived from
 * the joiner secret and the GroupContext must reproduce the confirmation tag.
 */
#include "mls/vectors/welcome.h"

#include <cstdint>
#include <string>

#include "mls/codec/reader.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/messages/group_info.h"
#include "mls/messages/key_package.h"
#include "mls/messages/welcome.h"
#include "mls/schedule/key_schedule.h"

namespace mls::vectors {
namespace {

// The body of an MLSMessage of `wire_format` (mls10), decoded as T.
template <typename T>
Result<T> message_body(ByteSpan bytes, uint16_t wire_format) {
  // Version and wire format are read as two 16-bit fields before the body, and trailing bytes
  // after the body make the message fail.
  Reader r(bytes);
  QUV_ASSIGN_OR_RETURN(uint16_t version, r.read_u16());
  QUV_ASSIGN_OR_RETURN(uint16_t format, r.read_u16());
  if (version != kProtocolVersionMls10 || format != wire_format)
    return error("unexpected MLSMessage version or wire format");
  QUV_ASSIGN_OR_RETURN(T body, T::decode(r));
  QUV_TRY(r.expect_end());
  return body;
}

constexpr uint16_t kWireWelcome = 3;
constexpr uint16_t kWireKeyPackage = 5;

std::string check_case(const nlohmann::json& c) {
  auto suite_id = uint_field(c, "cipher_suite");
  if (!suite_id) return suite_id.error();
  auto suite = CipherSuite::from_id(static_cast<uint16_t>(*suite_id));
  if (!suite) return suite.error();
  auto init_priv = hex_field(c, "init_priv");
  auto signer_pub = hex_field(c, "signer_pub");
  auto kp_bytes = hex_field(c, "key_package");
  auto welcome_bytes = hex_field(c, "welcome");
  if (!init_priv || !signer_pub || !kp_bytes || !welcome_bytes)
    return "missing case fields";
  auto kp = message_body<KeyPackage>(*kp_bytes, kWireKeyPackage);
  if (!kp) return "key_package: " + kp.error();
  auto welcome = message_body<Welcome>(*welcome_bytes, kWireWelcome);
  if (!welcome) return "welcome: " + welcome.error();

  // Entries are matched by the KeyPackage reference under this suite; a Welcome with no entry for
  // it fails.
  const EncryptedGroupSecrets* entry = welcome->find(kp->ref(*suite));
  if (entry == nullptr) return "no secrets for the key package";
  auto secrets =
      decrypt_group_secrets(*suite, *init_priv, welcome->encrypted_group_info,
                            entry->encrypted_group_secrets);
  if (!secrets) return "group secrets: " + secrets.error();
  // Cases naming PSKs are refused, since the derivations below are given no PSK input.
  if (!secrets->psks.empty()) return "the case unexpectedly names PSKs";

  auto welcome_secret =
      derive_welcome_secret(*suite, secrets->joiner_secret, {});
  if (!welcome_secret) return welcome_secret.error();
  auto info_bytes = decrypt_group_info(*suite, *welcome_secret,
                                       welcome->encrypted_group_info);
  if (!info_bytes) return "group info: " + info_bytes.error();
  auto info = decode_all<GroupInfo>(*info_bytes);
  if (!info) return "group info: " + info.error();
  if (!info->verify_signature(*suite, *signer_pub))
    return "group info signature does not verify";

  auto epoch = derive_epoch_secrets(*suite, secrets->joiner_secret, {},
                                    encode(info->group_context));
  if (!epoch) return epoch.error();
  // The tag is the MAC of the confirmed transcript hash under the epoch's confirmation key; an
  // empty reason means it matched.
  const Bytes tag = suite->mac(epoch->confirmation_key,
                               info->group_context.confirmed_transcript_hash);
  std::string reason;
  expect_bytes("confirmation tag", tag, info->confirmation_tag, reason);
  return reason;
}

}  // namespace

std::vector<CaseResult> verify_welcome(const nlohmann::json& cases) {
  return verify_each(cases, check_case);
}

}  // namespace mls::vectors
