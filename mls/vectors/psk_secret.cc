/*
 * Rebuilds each case's list of external PSKs from the JSON, derives psk_secret from them with
 * derive_psk_secret and compares it with the expected bytes. The PSKs are added in the order they
 * appear in the array. A missing or malformed field ends the case with an error status, while a
 * wrong secret is appended to reason.
 */
#include "mls/vectors/psk_secret.h"

#include "mls/crypto/cipher_suite.h"
#include "mls/schedule/psk.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

Status check_case(const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(uint64_t suite_id, uint_field(c, "cipher_suite"));
  // The range check comes before the narrowing cast, so a value such as 65537 is rejected instead
  // of wrapping to 1.
  if (suite_id > UINT16_MAX) return error("bad cipher suite");
  QUV_ASSIGN_OR_RETURN(CipherSuite suite,
                       CipherSuite::from_id(static_cast<uint16_t>(suite_id)));
  std::vector<PskWithSecret> psks;
  // An empty psks array leaves the list empty, which covers the case with no PSKs at all.
  for (const auto& entry : c.at("psks")) {
    PskWithSecret psk;
    // Every entry is treated as an external PSK; its id and nonce come straight from the JSON.
    psk.id.psk_type = PskType::kExternal;
    QUV_ASSIGN_OR_RETURN(psk.id.psk_id, hex_field(entry, "psk_id"));
    QUV_ASSIGN_OR_RETURN(psk.id.psk_nonce, hex_field(entry, "psk_nonce"));
    QUV_ASSIGN_OR_RETURN(Bytes value, hex_field(entry, "psk"));
    psk.psk = Secret(std::move(value));
    psks.push_back(std::move(psk));
  }
  QUV_ASSIGN_OR_RETURN(Bytes want, hex_field(c, "psk_secret"));
  QUV_ASSIGN_OR_RETURN(Secret got, derive_psk_secret(suite, psks));
  expect_bytes("psk_secret", got, want, reason);
  return {};
}

}  // namespace

std::vector<CaseResult> verify_psk_secret(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = std::to_string(i);
    // The count is added only when psks is an array, so case 3 with two PSKs is named "3 (2
    // psks)".
    if (cases[i].contains("psks") && cases[i]["psks"].is_array())
      name += " (" + std::to_string(cases[i]["psks"].size()) + " psks)";
    results.push_back(run_case(name, [&](std::string& reason) {
      return check_case(cases[i], reason);
    }));
  }
  return results;
}

}  // namespace mls::vectors
