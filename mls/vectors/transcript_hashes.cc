/*
 * Checks one commit per case. The authenticated_content is decoded and must re-encode to the same
 * bytes, and its confirmation tag is checked with confirmation_key against the expected confirmed
 * transcript hash. Then the confirmed hash is recomputed from the interim hash before and the
 * commit, and the interim hash after from that result and the tag. Mismatches are appended to
 * reason, while missing fields or a non-commit end the case with an error status.
 */
#include "mls/vectors/transcript_hashes.h"

#include "mls/crypto/cipher_suite.h"
#include "mls/framing/authenticated_content.h"
#include "mls/schedule/transcript_hash.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

Status check_case(const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(uint64_t suite_id, uint_field(c, "cipher_suite"));
  if (suite_id > UINT16_MAX) return error("bad cipher suite");
  QUV_ASSIGN_OR_RETURN(CipherSuite suite,
                       CipherSuite::from_id(static_cast<uint16_t>(suite_id)));
  QUV_ASSIGN_OR_RETURN(Bytes confirmation_key,
                       hex_field(c, "confirmation_key"));
  QUV_ASSIGN_OR_RETURN(Bytes encoded, hex_field(c, "authenticated_content"));
  QUV_ASSIGN_OR_RETURN(Bytes interim_before,
                       hex_field(c, "interim_transcript_hash_before"));
  QUV_ASSIGN_OR_RETURN(Bytes confirmed_after,
                       hex_field(c, "confirmed_transcript_hash_after"));
  QUV_ASSIGN_OR_RETURN(Bytes interim_after,
                       hex_field(c, "interim_transcript_hash_after"));

  QUV_ASSIGN_OR_RETURN(AuthenticatedContent ac,
                       decode_all<AuthenticatedContent>(encoded));
  // Only a commit with a confirmation tag passes here; the steps below dereference the tag without
  // checking it again.
  if (ac.content.content_type() != ContentType::kCommit ||
      !ac.auth.confirmation_tag)
    return error("authenticated_content is not a commit");
  expect_bytes("re-encoded authenticated_content", mls::encode(ac), encoded,
               reason);
  // The tag is checked against the expected hash from the JSON, not the computed one, so this
  // result does not depend on the hash computation below.
  if (!verify_confirmation_tag(suite, confirmation_key, confirmed_after,
                               *ac.auth.confirmation_tag))
    reason += "confirmation tag does not verify; ";
  // The new confirmed hash is built from the interim hash before the commit and the input taken
  // from the decoded content.
  Bytes confirmed = confirmed_transcript_hash(
      suite, interim_before, confirmed_transcript_hash_input(ac));
  expect_bytes("confirmed_transcript_hash_after", confirmed, confirmed_after,
               reason);
  // The interim hash after is built from the computed confirmed hash, so a wrong confirmed hash
  // also makes this comparison fail.
  expect_bytes(
      "interim_transcript_hash_after",
      interim_transcript_hash(suite, confirmed, *ac.auth.confirmation_tag),
      interim_after, reason);
  return {};
}

}  // namespace

// Input that is not an array gives one "file" failure; otherwise each case is named by its index
// and run through run_case.
std::vector<CaseResult> verify_transcript_hashes(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i)
    results.push_back(run_case(std::to_string(i), [&](std::string& reason) {
      return check_case(cases[i], reason);
    }));
  return results;
}

}  // namespace mls::vectors
