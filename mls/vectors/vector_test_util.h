// Test-side helpers for the vector verifiers: loading a file from the
// reference folder, and reporting every failed case by name.
#ifndef QUV_MLS_VECTORS_VECTOR_TEST_UTIL_H_
#define QUV_MLS_VECTORS_VECTOR_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// True when tests run in CI, where missing reference files are a failure.
inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The path of a vector file in the reference folder.
inline std::string vector_path(const std::string& file) {
  const char* dir = std::getenv("QUV_REFERENCE_DIR");
  std::string base = dir != nullptr && *dir != '\0' ? dir : QUV_REFERENCE_DIR;
  return base + "/mls-test-vectors/" + file;
}

// Fails the test for each failed case, naming it and its reason; also fails
// when there were no cases at all.
inline void expect_all_ok(const std::vector<CaseResult>& results) {
  EXPECT_FALSE(results.empty()) << "no cases were verified";
  for (const CaseResult& r : results)
    EXPECT_TRUE(r.ok) << "case " << r.name << ": " << r.reason;
}

}  // namespace mls::vectors

// Declares `var` as the parsed JSON of vector file `file`. When the file
// cannot be read the test fails under CI=true and is skipped otherwise.
#define QUV_LOAD_VECTORS(var, file)                                       \
  auto quv_loaded_##var =                                                 \
      ::mls::vectors::load_file(::mls::vectors::vector_path(file));       \
  if (!quv_loaded_##var) {                                                \
    if (::mls::vectors::running_in_ci())                                  \
      FAIL() << quv_loaded_##var.error();                                 \
    else                                                                  \
      GTEST_SKIP() << quv_loaded_##var.error()                            \
                   << " (set QUV_REFERENCE_DIR to the reference folder)"; \
  }                                                                       \
  const nlohmann::json& var = *quv_loaded_##var

#endif  // QUV_MLS_VECTORS_VECTOR_TEST_UTIL_H_
