/*
 * Runs verify_secret_tree over the cases from secret-tree.json and passes the results to
 * expect_all_ok.
 */
#include "mls/vectors/secret_tree.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(SecretTreeVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "secret-tree.json");
  expect_all_ok(verify_secret_tree(cases));
}

}  // namespace
}  // namespace mls::vectors
