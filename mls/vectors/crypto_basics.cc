/*
 * Checks a crypto-basics vector file against CipherSuite, one case per cipher suite. For each
 * case, verify_crypto_basics looks up every entry of kOperations by its JSON key and runs the
 * matching check. A check returns an error when a field is missing or unreadable, and it appends
 * mismatches to the shared reason string. The case passes only when reason stays empty after all
 * six operations.
 */
#include "mls/vectors/crypto_basics.h"

#include "mls/crypto/cipher_suite.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

// Fails when the key is absent or its value is not a JSON string.
Result<std::string> string_field(const nlohmann::json& object,
                                 std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return error("missing string member " + std::string(key));
  return it->get<std::string>();
}

// Hashes value under label and compares the result with out. A mismatch is appended to reason, not
// returned as an error.
Status check_ref_hash(const CipherSuite& suite, const nlohmann::json& c,
                      std::string& reason) {
  QUV_ASSIGN_OR_RETURN(std::string label, string_field(c, "label"));
  QUV_ASSIGN_OR_RETURN(Bytes value, hex_field(c, "value"));
  QUV_ASSIGN_OR_RETURN(Bytes out, hex_field(c, "out"));
  expect_bytes("ref_hash", suite.ref_hash(label, value), out, reason);
  return {};
}

Status check_expand_with_label(const CipherSuite& suite,
                               const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(Bytes secret, hex_field(c, "secret"));
  QUV_ASSIGN_OR_RETURN(std::string label, string_field(c, "label"));
  QUV_ASSIGN_OR_RETURN(Bytes context, hex_field(c, "context"));
  QUV_ASSIGN_OR_RETURN(uint64_t length, uint_field(c, "length"));
  QUV_ASSIGN_OR_RETURN(Bytes out, hex_field(c, "out"));
  // A failure of the derivation itself returns an error, which the caller records with the
  // operation's name.
  QUV_ASSIGN_OR_RETURN(Secret got,
                       suite.expand_with_label(secret, label, context, length));
  expect_bytes("expand_with_label", got, out, reason);
  return {};
}

Status check_derive_secret(const CipherSuite& suite, const nlohmann::json& c,
                           std::string& reason) {
  QUV_ASSIGN_OR_RETURN(Bytes secret, hex_field(c, "secret"));
  QUV_ASSIGN_OR_RETURN(std::string label, string_field(c, "label"));
  QUV_ASSIGN_OR_RETURN(Bytes out, hex_field(c, "out"));
  QUV_ASSIGN_OR_RETURN(Secret got, suite.derive_secret(secret, label));
  expect_bytes("derive_secret", got, out, reason);
  return {};
}

Status check_derive_tree_secret(const CipherSuite& suite,
                                const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(Bytes secret, hex_field(c, "secret"));
  QUV_ASSIGN_OR_RETURN(std::string label, string_field(c, "label"));
  QUV_ASSIGN_OR_RETURN(uint64_t generation, uint_field(c, "generation"));
  QUV_ASSIGN_OR_RETURN(uint64_t length, uint_field(c, "length"));
  QUV_ASSIGN_OR_RETURN(Bytes out, hex_field(c, "out"));
  // uint_field yields 64 bits but the suite takes a 32-bit generation, so larger values are
  // rejected before the cast.
  if (generation > UINT32_MAX) return error("generation out of range");
  QUV_ASSIGN_OR_RETURN(
      Secret got,
      suite.derive_tree_secret(secret, label, static_cast<uint32_t>(generation),
                               length));
  expect_bytes("derive_tree_secret", got, out, reason);
  return {};
}

// Signatures are compared only by verification, never by bytes. The given signature must verify,
// and so must one made with priv.
Status check_sign_with_label(const CipherSuite& suite, const nlohmann::json& c,
                             std::string& reason) {
  QUV_ASSIGN_OR_RETURN(Bytes priv, hex_field(c, "priv"));
  QUV_ASSIGN_OR_RETURN(Bytes pub, hex_field(c, "pub"));
  QUV_ASSIGN_OR_RETURN(Bytes content, hex_field(c, "content"));
  QUV_ASSIGN_OR_RETURN(std::string label, string_field(c, "label"));
  QUV_ASSIGN_OR_RETURN(Bytes signature, hex_field(c, "signature"));
  if (!suite.verify_with_label(pub, label, content, signature))
    reason += "sign_with_label: given signature does not verify; ";
  QUV_ASSIGN_OR_RETURN(Bytes ours, suite.sign_with_label(priv, label, content));
  if (!suite.verify_with_label(pub, label, content, ours))
    reason += "sign_with_label: our signature does not verify; ";
  return {};
}

// The given ciphertext must open to plaintext. A fresh encryption is only round-tripped, since
// HPKE output differs on each call.
Status check_encrypt_with_label(const CipherSuite& suite,
                                const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(Bytes priv, hex_field(c, "priv"));
  QUV_ASSIGN_OR_RETURN(Bytes pub, hex_field(c, "pub"));
  QUV_ASSIGN_OR_RETURN(std::string label, string_field(c, "label"));
  QUV_ASSIGN_OR_RETURN(Bytes context, hex_field(c, "context"));
  QUV_ASSIGN_OR_RETURN(Bytes plaintext, hex_field(c, "plaintext"));
  HpkeCiphertext given;
  QUV_ASSIGN_OR_RETURN(given.kem_output, hex_field(c, "kem_output"));
  QUV_ASSIGN_OR_RETURN(given.ciphertext, hex_field(c, "ciphertext"));
  QUV_ASSIGN_OR_RETURN(Bytes opened,
                       suite.decrypt_with_label(priv, label, context, given));
  expect_bytes("decrypt_with_label", opened, plaintext, reason);
  QUV_ASSIGN_OR_RETURN(
      HpkeCiphertext ours,
      suite.encrypt_with_label(pub, label, context, plaintext));
  QUV_ASSIGN_OR_RETURN(Bytes reopened,
                       suite.decrypt_with_label(priv, label, context, ours));
  expect_bytes("encrypt_with_label round trip", reopened, plaintext, reason);
  return {};
}

using Check = Status (*)(const CipherSuite&, const nlohmann::json&,
                         std::string&);

struct Operation {
  const char* name;
  Check check;
};

// Each name is both the case's JSON key and the prefix of any reason text the operation produces.
constexpr Operation kOperations[] = {
    {"ref_hash", check_ref_hash},
    {"expand_with_label", check_expand_with_label},
    {"derive_secret", check_derive_secret},
    {"derive_tree_secret", check_derive_tree_secret},
    {"sign_with_label", check_sign_with_label},
    {"encrypt_with_label", check_encrypt_with_label},
};

}  // namespace

// Produces one result per case, named by the case's array index.
std::vector<CaseResult> verify_crypto_basics(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = std::to_string(i);
    auto suite_id = uint_field(cases[i], "cipher_suite");
    if (!suite_id) {
      results.push_back(fail(name, suite_id.error()));
      continue;
    }
    // Ids above the 16-bit range become an error before the cast, so from_id never sees a
    // truncated id.
    auto suite = *suite_id > UINT16_MAX
                     ? Result<CipherSuite>(error("bad cipher suite"))
                     : CipherSuite::from_id(static_cast<uint16_t>(*suite_id));
    if (!suite) {
      results.push_back(fail(name, "unsupported cipher suite"));
      continue;
    }
    std::string reason;
    // All operations run even after one fails, so reason gathers every fault in the case.
    for (const Operation& op : kOperations) {
      auto it = cases[i].find(op.name);
      if (it == cases[i].end()) {
        reason += std::string(op.name) + ": missing; ";
        continue;
      }
      Status status = op.check(*suite, *it, reason);
      if (!status)
        reason += std::string(op.name) + ": " + status.error() + "; ";
    }
    results.push_back(reason.empty() ? pass(name) : fail(name, reason));
  }
  return results;
}

}  // namespace mls::vectors
