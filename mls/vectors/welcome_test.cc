/*
 * Runs every case of welcome.json and fails on any failed case or when none ran.
 */
#include "mls/vectors/welcome.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(WelcomeVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "welcome.json");
  expect_all_ok(verify_welcome(cases));
}

}  // namespace
}  // namespace mls::vectors
