/*
 * Maps vector kind names to verifiers and answers three questions about a kind: whether its name
 * is known, whether this build can verify it, and what its cases yield. The known list is fixed,
 * but the verifier table holds only the kinds whose headers existed at compile time, so a kind can
 * be known yet unsupported. kind_from_path and verify_kind both check names against the known
 * list, and verify_kind turns an exception thrown by a verifier into an error for the whole file.
 */
#include "mls/tools/vector_kinds.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

// The verifiers land layer by layer; a kind joins the table as soon as its
// header exists.
#if __has_include("mls/vectors/tree_math.h")
#include "mls/vectors/tree_math.h"
// Each of these macros records that a header was found and gates the matching table entry in
// verifiers().
#define QUV_HAVE_TREE_MATH 1
#endif
#if __has_include("mls/vectors/deserialization.h")
#include "mls/vectors/deserialization.h"
#define QUV_HAVE_DESERIALIZATION 1
#endif
#if __has_include("mls/vectors/crypto_basics.h")
#include "mls/vectors/crypto_basics.h"
#define QUV_HAVE_CRYPTO_BASICS 1
#endif
#if __has_include("mls/vectors/secret_tree.h")
#include "mls/vectors/secret_tree.h"
#define QUV_HAVE_SECRET_TREE 1
#endif
#if __has_include("mls/vectors/message_protection.h")
#include "mls/vectors/message_protection.h"
#define QUV_HAVE_MESSAGE_PROTECTION 1
#endif
#if __has_include("mls/vectors/key_schedule.h")
#include "mls/vectors/key_schedule.h"
#define QUV_HAVE_KEY_SCHEDULE 1
#endif
#if __has_include("mls/vectors/psk_secret.h")
#include "mls/vectors/psk_secret.h"
#define QUV_HAVE_PSK_SECRET 1
#endif
#if __has_include("mls/vectors/transcript_hashes.h")
#include "mls/vectors/transcript_hashes.h"
#define QUV_HAVE_TRANSCRIPT_HASHES 1
#endif
#if __has_include("mls/vectors/welcome.h")
#include "mls/vectors/welcome.h"
#define QUV_HAVE_WELCOME 1
#endif
#if __has_include("mls/vectors/tree_operations.h")
#include "mls/vectors/tree_operations.h"
#define QUV_HAVE_TREE_OPERATIONS 1
#endif
#if __has_include("mls/vectors/tree_validation.h")
#include "mls/vectors/tree_validation.h"
#define QUV_HAVE_TREE_VALIDATION 1
#endif
#if __has_include("mls/vectors/treekem.h")
#include "mls/vectors/treekem.h"
#define QUV_HAVE_TREEKEM 1
#endif
#if __has_include("mls/vectors/messages_structs.h") && \
                  __has_include("mls/vectors/messages_framing.h")
#include "mls/vectors/messages_framing.h"
#include "mls/vectors/messages_structs.h"
// Both headers are required because the single "messages" entry calls both halves.
#define QUV_HAVE_MESSAGES 1
#endif
#if __has_include("mls/tools/passive_client.h")
#include "mls/tools/passive_client.h"
#define QUV_HAVE_PASSIVE_CLIENT 1
#endif

namespace mls::tools {
namespace {

using Verifier =
    std::function<std::vector<vectors::CaseResult>(const nlohmann::json&)>;

// The table is built once, on the first call, and never freed, so the reference it returns stays
// valid for the life of the process. Lookups take the first entry whose name matches.
const std::vector<std::pair<std::string, Verifier>>& verifiers() {
  static const auto* table = [] {
    auto* t = new std::vector<std::pair<std::string, Verifier>>;
#ifdef QUV_HAVE_TREE_MATH
    t->emplace_back("tree-math", vectors::verify_tree_math);
#endif
#ifdef QUV_HAVE_DESERIALIZATION
    t->emplace_back("deserialization", vectors::verify_deserialization);
#endif
#ifdef QUV_HAVE_CRYPTO_BASICS
    t->emplace_back("crypto-basics", vectors::verify_crypto_basics);
#endif
#ifdef QUV_HAVE_SECRET_TREE
    t->emplace_back("secret-tree", vectors::verify_secret_tree);
#endif
#ifdef QUV_HAVE_MESSAGE_PROTECTION
    t->emplace_back("message-protection", vectors::verify_message_protection);
#endif
#ifdef QUV_HAVE_KEY_SCHEDULE
    t->emplace_back("key-schedule", vectors::verify_key_schedule);
#endif
#ifdef QUV_HAVE_PSK_SECRET
    t->emplace_back("psk_secret", vectors::verify_psk_secret);
#endif
#ifdef QUV_HAVE_TRANSCRIPT_HASHES
    t->emplace_back("transcript-hashes", vectors::verify_transcript_hashes);
#endif
#ifdef QUV_HAVE_WELCOME
    t->emplace_back("welcome", vectors::verify_welcome);
#endif
#ifdef QUV_HAVE_TREE_OPERATIONS
    t->emplace_back("tree-operations", vectors::verify_tree_operations);
#endif
#ifdef QUV_HAVE_TREE_VALIDATION
    t->emplace_back("tree-validation", vectors::verify_tree_validation);
#endif
#ifdef QUV_HAVE_TREEKEM
    t->emplace_back("treekem", vectors::verify_treekem);
#endif
#ifdef QUV_HAVE_MESSAGES
    // messages.json is checked in two halves: the structures of the message
    // layer and the MLSMessage wire formats of the framing layer.
    t->emplace_back("messages", [](const nlohmann::json& cases) {
      std::vector<vectors::CaseResult> out;
      using Half = std::vector<vectors::CaseResult> (*)(const nlohmann::json&);
      // Each half runs over the whole file and prefixes its case names with the half's label, so
      // case "3" of the framing half is reported as "framing 3". All structure results come before
      // all framing results.
      const std::pair<const char*, Half> halves[] = {
          {"structures", &vectors::verify_messages_structs},
          {"framing", &vectors::verify_messages_framing}};
      for (const auto& [half, verify] : halves) {
        for (vectors::CaseResult& r : verify(cases)) {
          r.name = std::string(half) + " " + r.name;
          out.push_back(std::move(r));
        }
      }
      return out;
    });
#endif
#ifdef QUV_HAVE_PASSIVE_CLIENT
    // The three passive-client files share one format.
    for (const char* kind :
         {"passive-client-welcome", "passive-client-handling-commit",
          "passive-client-random"})
      t->emplace_back(kind, verify_passive_client);
#endif
    return t;
  }();
  return *table;
}

}  // namespace

// Lists every kind, whether supported or not, in the order usage() prints them. This order differs
// from the order of the verifier table.
const std::vector<std::string>& known_vector_kinds() {
  static const std::vector<std::string> kinds = {
      "tree-math",
      "crypto-basics",
      "secret-tree",
      "message-protection",
      "key-schedule",
      "psk_secret",
      "transcript-hashes",
      "welcome",
      "tree-operations",
      "tree-validation",
      "treekem",
      "messages",
      "deserialization",
      "passive-client-welcome",
      "passive-client-handling-commit",
      "passive-client-random",
  };
  return kinds;
}

Result<std::string> kind_from_path(std::string_view path) {
  // Both separators are accepted, so "c:\v\welcome.json" gives "welcome" on any platform. Only one
  // trailing ".json" is removed, so "tree-math.json.bak" stays unknown. An empty path gives an
  // empty base, which matches no kind.
  size_t slash = path.find_last_of("/\\");
  std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.ends_with(".json")) base.remove_suffix(5);
  const auto& kinds = known_vector_kinds();
  if (std::find(kinds.begin(), kinds.end(), base) == kinds.end())
    return error("unknown vector kind \"" + std::string(base) + "\"");
  return std::string(base);
}

bool kind_supported(std::string_view kind) {
  for (const auto& [name, verify] : verifiers())
    if (name == kind) return true;
  return false;
}

Result<std::vector<vectors::CaseResult>> verify_kind(
    std::string_view kind, const nlohmann::json& cases) {
  // Per-case failures come back inside the returned vector. Only an exception turns into a failure
  // of the whole file.
  for (const auto& [name, verify] : verifiers()) {
    if (name != kind) continue;
    // A verifier that meets JSON of an unexpected shape may throw; that is a
    // failure of the file, not of the program.
    try {
      return verify(cases);
    } catch (const std::exception& e) {
      return error("malformed " + std::string(kind) + " file: " + e.what());
    }
  }
  // No verifier matched. The message separates a name missing from the known list from a known
  // kind that was left out of this build.
  const auto& kinds = known_vector_kinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
    return error("unknown vector kind \"" + std::string(kind) + "\"");
  return error("vector kind \"" + std::string(kind) +
               "\" is not supported by this build");
}

}  // namespace mls::tools
