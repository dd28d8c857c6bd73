/*
 * Checks that thirteen structures in each case of messages.json survive a decode and re-encode
 * unchanged. kFields pairs each JSON key with a check function: the Welcome, GroupInfo and
 * KeyPackage members first have their MLSMessage version and wire-format header read and checked,
 * and only the bytes after it are decoded. verify_messages_structs runs every check on every case
 * and joins all the problems into one reason, so a case lists each failing field rather than
 * stopping at the first.
 */
#include "mls/vectors/messages_structs.h"

#include <cstdint>
#include <string>

#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/messages/commit.h"
#include "mls/messages/group_info.h"
#include "mls/messages/key_package.h"
#include "mls/messages/proposal.h"
#include "mls/messages/welcome.h"
#include "mls/tree/ratchet_tree.h"

namespace mls::vectors {
namespace {

// Decodes `bytes` as one T and re-encodes it; returns an error text or "".
template <typename T>
std::string round_trip(ByteSpan bytes) {
  auto value = decode_all<T>(bytes);
  // The decoder's error text is passed through unchanged as the problem for this field.
  if (!value) return value.error();
  const Bytes again = encode(*value);
  // Comparing with the original input means any byte the decoder drops or the encoder writes
  // differently shows up as "re-encoding differs".
  if (again != Bytes(bytes.begin(), bytes.end())) return "re-encoding differs";
  return {};
}

// The same for a T inside an MLSMessage of wire format `wire_format`.
template <typename T>
std::string round_trip_message(ByteSpan bytes, uint16_t wire_format) {
  // The header is two u16 fields read in order, version then wire format; the body is whatever
  // follows them.
  Reader r(bytes);
  auto version = r.read_u16();
  auto format = r.read_u16();
  // Both reads are checked before either is used; an input shorter than the header fails here.
  if (!version || !format) return "truncated MLSMessage header";
  if (*version != kProtocolVersionMls10) return "not an mls10 MLSMessage";
  // kFields passes a different wire-format number for each of the three message types, so, for
  // example, a GroupInfo message under the Welcome key is rejected.
  if (*format != wire_format) return "unexpected wire format";
  // Only the bytes after the header are decoded and compared, so the header itself is never
  // re-encoded.
  return round_trip<T>(r.rest());
}

using Check = std::string (*)(ByteSpan);

// One JSON key and the check that decodes and re-encodes its bytes; the check returns an empty
// string on success.
struct Field {
  const char* key;
  Check check;
};

// The lambdas capture nothing, so each converts to a plain Check pointer; their order here is the
// order the problems appear in a case's reason.
constexpr Field kFields[] = {
    {"mls_welcome",
     [](ByteSpan b) { return round_trip_message<Welcome>(b, 3); }},
    {"mls_group_info",
     [](ByteSpan b) { return round_trip_message<GroupInfo>(b, 4); }},
    {"mls_key_package",
     [](ByteSpan b) { return round_trip_message<KeyPackage>(b, 5); }},
    {"ratchet_tree", [](ByteSpan b) { return round_trip<RatchetTree>(b); }},
    {"group_secrets", [](ByteSpan b) { return round_trip<GroupSecrets>(b); }},
    {"add_proposal", [](ByteSpan b) { return round_trip<Add>(b); }},
    {"update_proposal", [](ByteSpan b) { return round_trip<Update>(b); }},
    {"remove_proposal", [](ByteSpan b) { return round_trip<Remove>(b); }},
    {"pre_shared_key_proposal",
     [](ByteSpan b) { return round_trip<PreSharedKey>(b); }},
    {"re_init_proposal", [](ByteSpan b) { return round_trip<ReInit>(b); }},
    {"external_init_proposal",
     [](ByteSpan b) { return round_trip<ExternalInitProposal>(b); }},
    {"group_context_extensions_proposal",
     [](ByteSpan b) { return round_trip<GroupContextExtensions>(b); }},
    {"commit", [](ByteSpan b) { return round_trip<Commit>(b); }},
};

}  // namespace

std::vector<CaseResult> verify_messages_structs(const nlohmann::json& cases) {
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  std::vector<CaseResult> results;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string reason;
    for (const Field& f : kFields) {
      auto bytes = hex_field(cases[i], f.key);
      // A missing or non-hex field becomes that field's problem instead of ending the case.
      std::string problem = bytes ? f.check(*bytes) : bytes.error();
      if (problem.empty()) continue;
      // The separator goes only between problems: failures in ratchet_tree and commit give
      // "ratchet_tree: ...; commit: ...".
      if (!reason.empty()) reason += "; ";
      reason += std::string(f.key) + ": " + problem;
    }
    const std::string name = std::to_string(i);
    // A case passes only when no field reported a problem.
    results.push_back(reason.empty() ? pass(name) : fail(name, reason));
  }
  return results;
}

}  // namespace mls::vectors
