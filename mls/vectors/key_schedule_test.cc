/*
 * Runs all key-schedule vectors and expects every epoch to pass.
 */
#include "mls/vectors/key_schedule.h"

#include "mls/vectors/vector_test_util.h"

namespace mls::vectors {
namespace {

TEST(KeyScheduleVectors, AllEpochsPass) {
  QUV_LOAD_VECTORS(cases, "key-schedule.json");
  expect_all_ok(verify_key_schedule(cases));
}

}  // namespace
}  // namespace mls::vectors
