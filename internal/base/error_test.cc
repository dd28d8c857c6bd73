#include "internal/base/error.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quv {
namespace {

Status passOn(platform::Status s) {
  QUV_TRY(s);
  return {};
}

// A platform error keeps its text and, when a system call failed, the
// call's payload, however it reaches the program: converted, returned as a
// result, or propagated by QUV_TRY.
TEST(Error, TakesOverPlatformErrors) {
  const platform::Error failed_call("open /x: No such file or directory",
                                    platform::OSError{"open", "/x", 2});
  const platform::Error plain("$HOME is not defined");

  const Error converted = failed_call;
  EXPECT_EQ(converted.message(), failed_call.message());
  const platform::OSError* os = converted.As<platform::OSError>();
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->Op, "open");
  EXPECT_EQ(os->Path, "/x");
  EXPECT_EQ(os->Code, 2);

  const Error wrapped = Error::Wrap("save session", failed_call);
  EXPECT_EQ(wrapped.message(),
            "save session: open /x: No such file or directory");
  EXPECT_NE(wrapped.As<platform::OSError>(), nullptr);

  const Status passed = passOn(std::unexpected(plain));
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error().message(), "$HOME is not defined");
  EXPECT_EQ(passed.error().As<platform::OSError>(), nullptr);

  const Result<int> result = platform::Result<int>(std::unexpected(plain));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), plain.message());
}

}  // namespace
}  // namespace quv
