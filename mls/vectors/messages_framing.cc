/*
 * Checks the four framing members of each case: each hex member is decoded as a whole MlsMessage,
 * its wire format and, for PublicMessages, its content type are compared with kMembers, and its
 * re-encoding must equal the input bytes. A mismatch is appended to reason and the loop goes on,
 * so one case reports every member that failed. A member that is missing or not hex leaves
 * check_case early with an error status. run_case turns each case's status and reason into one
 * CaseResult.
 */
#include "mls/vectors/messages_framing.h"

#include "mls/framing/mls_message.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

// One framing member of a case and what its decoded message must carry; an empty content_type
// means no content-type check.
struct Member {
  const char* name;
  WireFormat wire_format;
  std::optional<ContentType> content_type;  // for PublicMessages
};

constexpr Member kMembers[] = {
    {"public_message_application", kWireFormatPublicMessage,
     ContentType::kApplication},
    {"public_message_proposal", kWireFormatPublicMessage,
     ContentType::kProposal},
    {"public_message_commit", kWireFormatPublicMessage, ContentType::kCommit},
    {"private_message", kWireFormatPrivateMessage, std::nullopt},
};

Status check_case(const nlohmann::json& c, std::string& reason) {
  for (const Member& m : kMembers) {
    // A missing or non-hex member ends the whole case here, so the members after it are not
    // checked.
    QUV_ASSIGN_OR_RETURN(Bytes encoded, hex_field(c, m.name));
    auto msg = decode_all<MlsMessage>(encoded);
    // A decode failure is recorded and the next member is tried; there is no message to check or
    // re-encode.
    if (!msg) {
      reason += std::string(m.name) + ": " + msg.error() + "; ";
      continue;
    }
    if (msg->wire_format() != m.wire_format)
      reason += std::string(m.name) + ": wrong wire format; ";
    // pub is null for a PrivateMessage body, so the content-type check only ever runs on
    // PublicMessage bodies.
    const auto* pub = std::get_if<PublicMessage>(&msg->body);
    if (m.content_type && pub && pub->content.content_type() != *m.content_type)
      reason += std::string(m.name) + ": wrong content type; ";
    // The re-encoding is compared even after a wire-format or content-type mismatch.
    expect_bytes(std::string(m.name) + " re-encoded", mls::encode(*msg),
                 encoded, reason);
  }
  return {};
}

}  // namespace

std::vector<CaseResult> verify_messages_framing(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  // Input that is not an array gives a single failure named "file" instead of one result per case.
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i)
    results.push_back(run_case(std::to_string(i), [&](std::string& reason) {
      return check_case(cases[i], reason);
    }));
  return results;
}

}  // namespace mls::vectors
