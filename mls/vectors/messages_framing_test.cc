/*
 * Runs verify_messages_framing over the cases from messages.json and passes the results to
 * expect_all_ok.
 */
#include "mls/vectors/messages_framing.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(MessagesFramingVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "messages.json");
  expect_all_ok(verify_messages_framing(cases));
}

}  // namespace
}  // namespace mls::vectors
