/*
 * Runs verify_tree_operations over the cases from tree-operations.json and passes the results to
 * expect_all_ok.
 */
#include "mls/vectors/tree_operations.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(TreeOperationsVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "tree-operations.json");
  expect_all_ok(verify_tree_operations(cases));
}

}  // namespace
}  // namespace mls::vectors
