#include "internal/crypto/body_codec.h"

#include <gtest/gtest.h>

namespace quv::crypto {
namespace {

struct Case {
  std::string_view body;
  std::string_view want;  // the content, or the error text
  bool ok;
};

TEST(DecodeTest, Cases) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain text", "plain text", true},
      {"", "", true},
      {"quv-body", "quv-body", true},  // shorter than the prefix
      {"quv-body/1\nhello\nworld", "hello\nworld", true},
      {"quv-body/1\n", "", true},
      {"quv-body/", "truncated quv-body header", false},
      {"quv-body/1", "truncated quv-body header", false},
      {"quv-body/2\nx", "unknown body codec \"2\"", false},
      {"quv-body/\nx", "unknown body codec \"\"", false},
      {"quv-body/1\r\nx", "unknown body codec \"1\\r\"", false},
      {"QUV-BODY/1\nx", "QUV-BODY/1\nx", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    auto got = Decode(c.body);
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want);
  }
}

TEST(DecodeTest, KeepsBinaryContent) {
  const std::string body = std::string("quv-body/1\n") + '\0' + "\xff";
  auto got = Decode(body);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string("\0\xff", 2));
}

}  // namespace
}  // namespace quv::crypto
