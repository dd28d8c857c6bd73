/*
 * Runs verify_tree_math over the cases from tree-math.json and passes the results to
 * expect_all_ok.
 */
#include "mls/vectors/tree_math.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(TreeMathVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "tree-math.json");
  expect_all_ok(verify_tree_math(cases));
}

}  // namespace
}  // namespace mls::vectors
