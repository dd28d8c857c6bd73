/*
 * Runs verify_message_protection over the cases from message-protection.json and passes every
 * result to expect_all_ok.
 */
#include "mls/vectors/message_protection.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(MessageProtectionVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "message-protection.json");
  expect_all_ok(verify_message_protection(cases));
}

}  // namespace
}  // namespace mls::vectors
