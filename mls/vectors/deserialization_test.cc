/*
 * Runs all deserialization vectors and expects each case to pass.
 */
#include "mls/vectors/deserialization.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(DeserializationVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "deserialization.json");
  expect_all_ok(verify_deserialization(cases));
}

}  // namespace
}  // namespace mls::vectors
