/*
 * Verifies passive-client vector cases: it joins a group from each case's Welcome as the owner of
 * the case's KeyPackage, then replays every epoch's proposals and commit, comparing epoch
 * authenticators with the expected ones. verify_passive_client walks the case array with one
 * CipherSuite. verify_case checks the private keys, builds the key-package and PSK lookups that
 * stage_join and process_message call back into, and passes one GroupState through every message
 * in file order.
 */
#include "mls/tools/passive_client.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "mls/codec/hex.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/framing/mls_message.h"
#include "mls/group/group.h"
#include "mls/messages/key_package.h"
#include "support/try.h"

namespace mls::tools {
namespace {

using nlohmann::json;

// Past epochs whose resumption PSKs the passive client keeps: more than the
// epochs of any case.
constexpr uint32_t kResumptionPsksKept = 1000;

// The KeyPackage of the case: an MLSMessage holding it, or the bare form.
Result<KeyPackage> case_key_package(ByteSpan bytes) {
  // The MLSMessage form is tried first. The bytes are read as a bare KeyPackage only when that
  // decoding fails, so a decodable MLSMessage with another body is refused, not retried.
  auto message = decode_all<MlsMessage>(bytes);
  if (message) {
    if (auto* kp = std::get_if<KeyPackage>(&message->body)) return *kp;
    return error("key_package is an MLSMessage of another kind");
  }
  return decode_all<KeyPackage>(bytes);
}

// A failed key derivation is reported under the field name `what` before any comparison is made.
Status check_key(const char* what, Result<Bytes> derived, ByteSpan want) {
  if (!derived) return error(std::string(what) + ": " + derived.error());
  if (*derived != Bytes(want.begin(), want.end()))
    return error(std::string(what) + " does not match the key package");
  return {};
}

// Verifies one case; the error names the step that failed.
Status verify_case(const CipherSuite& suite, const json& c) {
  QUV_ASSIGN_OR_RETURN(uint64_t cipher_suite,
                       vectors::uint_field(c, "cipher_suite"));
  // Only the suite of the default-constructed CipherSuite is verified. A case of any other suite
  // fails with this message; it is not skipped.
  if (cipher_suite != suite.id())
    return error("cipher suite " + std::to_string(cipher_suite) +
                 " is not supported");
  QUV_ASSIGN_OR_RETURN(Bytes kp_bytes, vectors::hex_field(c, "key_package"));
  QUV_ASSIGN_OR_RETURN(KeyPackage kp, case_key_package(kp_bytes));
  QUV_ASSIGN_OR_RETURN(Bytes signature_priv,
                       vectors::hex_field(c, "signature_priv"));
  QUV_ASSIGN_OR_RETURN(Bytes encryption_priv,
                       vectors::hex_field(c, "encryption_priv"));
  QUV_ASSIGN_OR_RETURN(Bytes init_priv, vectors::hex_field(c, "init_priv"));
  // All three private keys must match the KeyPackage before the join. A wrong key is then reported
  // by name instead of surfacing as a join failure.
  QUV_TRY(check_key("signature_priv",
                    suite.signature_public_key(signature_priv),
                    kp.leaf_node.signature_key));
  QUV_TRY(check_key("encryption_priv", suite.hpke_public_key(encryption_priv),
                    kp.leaf_node.encryption_key));
  QUV_TRY(
      check_key("init_priv", suite.hpke_public_key(init_priv), kp.init_key));

  group::KeyPackageBundle bundle;
  bundle.key_package = encode(kp);
  bundle.ref = kp.ref(suite);
  bundle.init_private_key = Secret(std::move(init_priv));
  bundle.encryption_private_key = Secret(std::move(encryption_priv));
  // Answers only the reference of this case's KeyPackage and returns nullopt for any other
  // reference. It captures `bundle` by reference, so it must not outlive verify_case.
  group::KeyPackageLookup lookup =
      [&](ByteSpan ref) -> Result<std::optional<group::KeyPackageBundle>> {
    if (Bytes(ref.begin(), ref.end()) != bundle.ref) return std::nullopt;
    return bundle;
  };

  // A missing or non-array field leaves the map empty. A repeated psk_id keeps the last PSK given
  // for it.
  std::map<Bytes, Bytes> external;
  if (auto it = c.find("external_psks"); it != c.end() && it->is_array()) {
    for (const json& p : *it) {
      QUV_ASSIGN_OR_RETURN(Bytes id, vectors::hex_field(p, "psk_id"));
      QUV_ASSIGN_OR_RETURN(Bytes psk, vectors::hex_field(p, "psk"));
      external[std::move(id)] = std::move(psk);
    }
  }
  // The join and every processed message share this lookup. It returns a Secret built from the
  // stored bytes, or nullopt for an unknown id.
  group::PskLookup psks = [&](ByteSpan id) -> std::optional<Secret> {
    auto found = external.find(Bytes(id.begin(), id.end()));
    if (found == external.end()) return std::nullopt;
    return Secret(ByteSpan(found->second));
  };

  QUV_ASSIGN_OR_RETURN(Bytes welcome, vectors::hex_field(c, "welcome"));
  std::optional<Bytes> tree;
  if (auto it = c.find("ratchet_tree"); it != c.end() && !it->is_null()) {
    QUV_ASSIGN_OR_RETURN(tree, vectors::hex_field(c, "ratchet_tree"));
  }
  // Commits may name the resumption PSK of any epoch since the join.
  group::JoinConfig config;
  config.resumption_psks = kResumptionPsksKept;
  auto staged = group::stage_join(
      suite, welcome,
      tree ? std::optional<ByteSpan>(*tree) : std::optional<ByteSpan>(), lookup,
      config, psks);
  if (!staged) return error("join: " + staged.error());
  // From here on, each processed message replaces `state`, so every message is handled against the
  // state left by the one before it.
  group::GroupState state = staged->state;
  QUV_ASSIGN_OR_RETURN(Bytes initial,
                       vectors::hex_field(c, "initial_epoch_authenticator"));
  if (state.epoch_authenticator() != initial)
    return error("epoch authenticator after the join differs");

  auto epochs = c.find("epochs");
  if (epochs == c.end() || !epochs->is_array())
    return error("missing epochs list");
  for (size_t e = 0; e < epochs->size(); ++e) {
    const json& epoch = (*epochs)[e];
    std::string where = "epoch " + std::to_string(e) + ": ";
    if (auto it = epoch.find("proposals");
        it != epoch.end() && it->is_array()) {
      for (const json& p : *it) {
        if (!p.is_string()) return error(where + "proposal is not hex");
        QUV_ASSIGN_OR_RETURN(Bytes bytes, from_hex(p.get<std::string>()));
        // Each proposal's resulting state becomes the current one, so the proposals are pending in
        // the state the commit is processed against.
        auto processed = group::process_message(state, bytes, psks);
        if (!processed) return error(where + "proposal: " + processed.error());
        if (processed->kind != group::ContentKind::kProposal)
          return error(where + "a proposal entry is not a proposal");
        state = processed->next;
      }
    }
    QUV_ASSIGN_OR_RETURN(Bytes commit, vectors::hex_field(epoch, "commit"));
    auto processed = group::process_message(state, commit, psks);
    if (!processed) return error(where + "commit: " + processed.error());
    // process_message only stages the commit. The epoch advances when merge_staged_commit returns
    // the new state, and that state's authenticator is what gets compared.
    if (processed->kind != group::ContentKind::kCommit)
      return error(where + "the commit entry is not a commit");
    auto merged =
        group::merge_staged_commit(processed->next, *processed->commit);
    if (!merged) return error(where + "merge: " + merged.error());
    state = *merged;
    QUV_ASSIGN_OR_RETURN(Bytes want,
                         vectors::hex_field(epoch, "epoch_authenticator"));
    if (state.epoch_authenticator() != want)
      return error(where + "epoch authenticator differs");
  }
  return {};
}

}  // namespace

// A non-array file yields a single failure named "file". Otherwise each case is named by its
// zero-based position, so the third case is "2", and one failing case does not stop the later
// ones.
std::vector<vectors::CaseResult> verify_passive_client(const json& cases) {
  std::vector<vectors::CaseResult> out;
  if (!cases.is_array()) {
    out.push_back(vectors::fail("file", "not a list of cases"));
    return out;
  }
  CipherSuite suite;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = std::to_string(i);
    Status status = verify_case(suite, cases[i]);
    out.push_back(status ? vectors::pass(name)
                         : vectors::fail(name, status.error()));
  }
  return out;
}

}  // namespace mls::tools
