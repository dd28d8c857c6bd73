/*
 * Runs verify_psk_secret over the cases from psk_secret.json and passes the results to
 * expect_all_ok.
 */
#include "mls/vectors/psk_secret.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(PskSecretVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "psk_secret.json");
  expect_all_ok(verify_psk_secret(cases));
}

}  // namespace
}  // namespace mls::vectors
