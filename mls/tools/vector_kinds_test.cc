/*
 * Tests three things: detecting a kind from its file name, refusing an unknown kind, and that
 * every reference file present for a supported kind verifies with no failing case.
 */
#include "mls/tools/vector_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mls/vectors/vector_test_util.h"

namespace mls::tools {
namespace {

TEST(KindFromPath, NamesTheKindOfAFile) {
  struct Case {
    const char* path;
    const char* kind;  // nullptr: refused
  };
  // Covers a nested path, an underscore name, a name without ".json", a Windows path, a doubled
  // suffix, an unknown name and the empty path. A nullptr kind means the path must be refused.
  const Case cases[] = {
      {"some/dir/tree-math.json", "tree-math"},
      {"psk_secret.json", "psk_secret"},
      {"passive-client-random", "passive-client-random"},
      {"c:\\vectors\\welcome.json", "welcome"},
      {"dir/tree-math.json.bak", nullptr},
      {"dir/unknown.json", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto kind = kind_from_path(c.path);
    if (c.kind == nullptr) {
      EXPECT_FALSE(kind.has_value());
    } else {
      ASSERT_TRUE(kind.has_value()) << kind.error();
      EXPECT_EQ(*kind, c.kind);
    }
  }
}

TEST(VerifyKind, RefusesAnUnknownKind) {
  auto results = verify_kind("no-such-kind", nlohmann::json::array());
  ASSERT_FALSE(results.has_value());
  EXPECT_NE(results.error().find("unknown vector kind"), std::string::npos);
}

// Every reference file of a kind this build verifies passes in full.
TEST(VerifyKind, PassesTheReferenceFiles) {
  std::filesystem::path dir = vectors::vector_path("");
  // Without the reference folder, the test is skipped locally but fails in CI, so CI cannot pass
  // without having checked any vectors.
  if (!std::filesystem::is_directory(dir)) {
    if (vectors::running_in_ci()) FAIL() << "no vector folder " << dir;
    GTEST_SKIP() << "no vector folder " << dir
                 << " (set QUV_REFERENCE_DIR to the reference folder)";
  }
  for (const std::string& kind : known_vector_kinds()) {
    std::filesystem::path file = dir / (kind + ".json");
    // A kind with no file in the folder, or with no verifier in this build, is skipped rather than
    // failed.
    if (!std::filesystem::exists(file) || !kind_supported(kind)) continue;
    SCOPED_TRACE(kind);
    auto cases = vectors::load_file(file.string());
    ASSERT_TRUE(cases.has_value()) << cases.error();
    auto results = verify_kind(kind, *cases);
    ASSERT_TRUE(results.has_value()) << results.error();
    vectors::expect_all_ok(*results);
  }
}

}  // namespace
}  // namespace mls::tools
