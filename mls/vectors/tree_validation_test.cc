/*
 * Runs every case of tree-validation.json and fails on any failed case or when none ran.
 */
#include "mls/vectors/tree_validation.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(TreeValidationVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "tree-validation.json");
  expect_all_ok(verify_tree_validation(cases));
}

}  // namespace
}  // namespace mls::vectors
