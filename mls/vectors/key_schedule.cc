/*
 * Replays the key schedule epoch by epoch for each case. verify_key_schedule carries one init
 * secret through a case's epochs. For each epoch, check_epoch builds and compares the GroupContext
 * and feeds its encoding into next_epoch_secrets. It then compares the resulting secrets, external
 * public key and exporter output, and hands the new init secret to the next epoch.
 */
#include "mls/vectors/key_schedule.h"

#include "mls/crypto/cipher_suite.h"
#include "mls/schedule/group_context.h"
#include "mls/schedule/key_schedule.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

// Checks one epoch and moves `init_secret` on to the epoch's init secret.
Status check_epoch(const CipherSuite& suite, const Bytes& group_id,
                   uint64_t epoch, const nlohmann::json& e, Secret& init_secret,
                   std::string& reason) {
  // The epoch number is the epoch's position in the array, not a value read from the JSON.
  GroupContext context;
  context.cipher_suite = suite.id();
  context.group_id = group_id;
  context.epoch = epoch;
  QUV_ASSIGN_OR_RETURN(context.tree_hash, hex_field(e, "tree_hash"));
  QUV_ASSIGN_OR_RETURN(context.confirmed_transcript_hash,
                       hex_field(e, "confirmed_transcript_hash"));
  QUV_ASSIGN_OR_RETURN(Bytes want_context, hex_field(e, "group_context"));
  // The bytes compared here are also the context passed to next_epoch_secrets, so a wrong encoding
  // shows up in the secrets as well.
  Bytes encoded = encode(context);
  expect_bytes("group_context", encoded, want_context, reason);

  QUV_ASSIGN_OR_RETURN(Bytes commit_secret, hex_field(e, "commit_secret"));
  QUV_ASSIGN_OR_RETURN(Bytes psk_secret, hex_field(e, "psk_secret"));
  QUV_ASSIGN_OR_RETURN(EpochSecrets secrets,
                       next_epoch_secrets(suite, init_secret, commit_secret,
                                          psk_secret, encoded));
  // Each entry refers into secrets, which must outlive the table.
  struct Field {
    const char* name;
    const Secret& value;
  };
  const Field fields[] = {
      {"joiner_secret", secrets.joiner_secret},
      {"welcome_secret", secrets.welcome_secret},
      {"init_secret", secrets.init_secret},
      {"sender_data_secret", secrets.sender_data_secret},
      {"encryption_secret", secrets.encryption_secret},
      {"exporter_secret", secrets.exporter_secret},
      {"epoch_authenticator", secrets.epoch_authenticator},
      {"external_secret", secrets.external_secret},
      {"confirmation_key", secrets.confirmation_key},
      {"membership_key", secrets.membership_key},
      {"resumption_psk", secrets.resumption_psk},
  };
  for (const Field& f : fields) {
    QUV_ASSIGN_OR_RETURN(Bytes want, hex_field(e, f.name));
    expect_bytes(f.name, f.value, want, reason);
  }

  // The external key pair is derived from the external secret, and only its public half is
  // compared.
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair external,
                       external_key_pair(suite, secrets.external_secret));
  QUV_ASSIGN_OR_RETURN(Bytes want_pub, hex_field(e, "external_pub"));
  expect_bytes("external_pub", external.public_key, want_pub, reason);

  const auto& x = e.at("exporter");
  QUV_ASSIGN_OR_RETURN(Bytes x_context, hex_field(x, "context"));
  QUV_ASSIGN_OR_RETURN(uint64_t x_length, uint_field(x, "length"));
  QUV_ASSIGN_OR_RETURN(Bytes x_secret, hex_field(x, "secret"));
  QUV_ASSIGN_OR_RETURN(
      Secret exported,
      mls_exporter(suite, secrets.exporter_secret,
                   x.at("label").get<std::string>(), x_context, x_length));
  expect_bytes("exporter", exported, x_secret, reason);

  // Moved out last, after every use of secrets through fields. An early error return leaves
  // init_secret unadvanced.
  init_secret = std::move(secrets.init_secret);
  return {};
}

}  // namespace

std::vector<CaseResult> verify_key_schedule(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json& c = cases[i];
    std::string name = std::to_string(i);
    auto suite_id = uint_field(c, "cipher_suite");
    // A missing or out-of-range suite id becomes an error here, and the check below reports it as
    // a malformed case.
    auto suite = suite_id && *suite_id <= UINT16_MAX
                     ? CipherSuite::from_id(static_cast<uint16_t>(*suite_id))
                     : Result<CipherSuite>(error("bad cipher suite"));
    auto group_id = hex_field(c, "group_id");
    auto initial = hex_field(c, "initial_init_secret");
    if (!suite || !group_id || !initial || !c.contains("epochs") ||
        !c["epochs"].is_array()) {
      results.push_back(fail(name, "malformed case"));
      continue;
    }
    // The case's initial value becomes the init secret fed into epoch 0.
    Secret init_secret(std::move(*initial));
    for (size_t n = 0; n < c["epochs"].size(); ++n) {
      results.push_back(run_case(
          name + " epoch " + std::to_string(n), [&](std::string& reason) {
            return check_epoch(*suite, *group_id, n, c["epochs"][n],
                               init_secret, reason);
          }));
      if (!results.back().ok) break;  // later epochs depend on this one
    }
  }
  return results;
}

}  // namespace mls::vectors
