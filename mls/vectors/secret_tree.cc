/*
 * Checks each case in two parts. First, the sender-data key and nonce are derived from
 * sender_data_secret and the given ciphertext and compared. Then a SecretTree is built from
 * encryption_secret with one leaf per entry of leaves, and for every listed generation of every
 * leaf, the handshake and application keys and nonces are requested from it and compared. The one
 * tree serves every request in a case, in JSON order. Mismatches are appended to reason and
 * checking goes on, while a missing field or an out-of-range number ends the case with an error
 * status.
 */
#include "mls/vectors/secret_tree.h"

#include "mls/crypto/cipher_suite.h"
#include "mls/schedule/secret_tree.h"
#include "mls/schedule/sender_data.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

Status check_case(const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(uint64_t suite_id, uint_field(c, "cipher_suite"));
  if (suite_id > UINT16_MAX) return error("bad cipher suite");
  QUV_ASSIGN_OR_RETURN(CipherSuite suite,
                       CipherSuite::from_id(static_cast<uint16_t>(suite_id)));

  // The sender-data part needs nothing from the tree and is checked before it is built.
  const auto& sd = c.at("sender_data");
  QUV_ASSIGN_OR_RETURN(Bytes sd_secret, hex_field(sd, "sender_data_secret"));
  QUV_ASSIGN_OR_RETURN(Bytes ciphertext, hex_field(sd, "ciphertext"));
  QUV_ASSIGN_OR_RETURN(Bytes want_key, hex_field(sd, "key"));
  QUV_ASSIGN_OR_RETURN(Bytes want_nonce, hex_field(sd, "nonce"));
  QUV_ASSIGN_OR_RETURN(SenderDataKey got,
                       sender_data_key(suite, Secret(sd_secret), ciphertext));
  // Both key and nonce are compared, so one wrong value does not hide the other.
  expect_bytes("sender_data key", got.key, want_key, reason);
  expect_bytes("sender_data nonce", got.nonce, want_nonce, reason);

  QUV_ASSIGN_OR_RETURN(Bytes encryption_secret,
                       hex_field(c, "encryption_secret"));
  const auto& leaves = c.at("leaves");
  // A missing or empty leaves array ends the case, because the tree's leaf count comes from its
  // size.
  if (!leaves.is_array() || leaves.empty()) return error("no leaves");
  // The vectors jump far ahead; allow any distance here.
  RatchetConfig config{.out_of_order_tolerance = 0,
                       .maximum_forward_distance = UINT32_MAX};
  // The leaf count is the number of entries in leaves: eight entries build a tree of eight leaves.
  QUV_ASSIGN_OR_RETURN(
      SecretTree tree,
      SecretTree::create(suite, Secret(encryption_secret),
                         static_cast<uint32_t>(leaves.size()), config));
  // The leaf index is the entry's position in the leaves array.
  for (uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
    for (const auto& entry : leaves[leaf]) {
      QUV_ASSIGN_OR_RETURN(uint64_t generation,
                           uint_field(entry, "generation"));
      // The generation is bounded before its cast to uint32_t, so it cannot wrap.
      if (generation > UINT32_MAX) return error("bad generation");
      // The prefix makes each mismatch name its leaf and generation, as in "leaf 2 generation 15
      // handshake_key".
      std::string at = "leaf " + std::to_string(leaf) + " generation " +
                       std::to_string(generation) + " ";
      struct Kind {
        RatchetKind kind;
        const char* key;
        const char* nonce;
      };
      // For each generation the handshake ratchet is asked first, then the application ratchet,
      // both for the same leaf and generation.
      for (const Kind& k :
           {Kind{RatchetKind::kHandshake, "handshake_key", "handshake_nonce"},
            Kind{RatchetKind::kApplication, "application_key",
                 "application_nonce"}}) {
        QUV_ASSIGN_OR_RETURN(Bytes key, hex_field(entry, k.key));
        QUV_ASSIGN_OR_RETURN(Bytes nonce, hex_field(entry, k.nonce));
        // Every request goes to the same tree object, so any state receiving_key keeps carries
        // over from one generation and leaf to the next in JSON order.
        QUV_ASSIGN_OR_RETURN(
            RatchetKey got_key,
            tree.receiving_key(LeafIndex{leaf}, k.kind,
                               static_cast<uint32_t>(generation)));
        expect_bytes(at + k.key, got_key.key, key, reason);
        expect_bytes(at + k.nonce, got_key.nonce, nonce, reason);
      }
    }
  }
  return {};
}

}  // namespace

// Input that is not an array gives one "file" failure; otherwise each case name carries its leaf
// count, such as "0 (8 leaves)".
std::vector<CaseResult> verify_secret_tree(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = std::to_string(i);
    if (cases[i].contains("leaves") && cases[i]["leaves"].is_array())
      name += " (" + std::to_string(cases[i]["leaves"].size()) + " leaves)";
    results.push_back(run_case(name, [&](std::string& reason) {
      return check_case(cases[i], reason);
    }));
  }
  return results;
}

}  // namespace mls::vectors
