/*
 * Runs all crypto-basics vectors and expects each case to pass.
 */
#include "mls/vectors/crypto_basics.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(CryptoBasicsVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "crypto-basics.json");
  expect_all_ok(verify_crypto_basics(cases));
}

}  // namespace
}  // namespace mls::vectors
