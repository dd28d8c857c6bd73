/*
 * Runs every case of treekem.json and fails on any failed case or when none ran.
 */
#include "mls/vectors/treekem.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(TreeKemVectors, AllCasesPass) {
  QUV_LOAD_VECTORS(cases, "treekem.json");
  expect_all_ok(verify_treekem(cases));
}

}  // namespace
}  // namespace mls::vectors
