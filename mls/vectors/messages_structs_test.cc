/*
 * Runs verify_messages_structs over the cases from messages.json and passes the results to
 * expect_all_ok.
 */
#include "mls/vectors/messages_structs.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(MessagesStructsVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "messages.json");
  expect_all_ok(verify_messages_structs(cases));
}

}  // namespace
}  // namespace mls::vectors
