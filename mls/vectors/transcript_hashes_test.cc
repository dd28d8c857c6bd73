/*
 * Runs verify_transcript_hashes over the cases from transcript-hashes.json and passes the results
 * to expect_all_ok.
 */
#include "mls/vectors/transcript_hashes.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(TranscriptHashesVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "transcript-hashes.json");
  expect_all_ok(verify_transcript_hashes(cases));
}

}  // namespace
}  // namespace mls::vectors
