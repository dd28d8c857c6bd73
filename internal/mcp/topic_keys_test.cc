/*
 * Runs ParseTopicKeys over two tables: accepted texts with the exact map expected, and refused
 * texts with the exact message expected. Each refused message is also checked not to contain
 * "sec", a fragment of the token-like values in those texts.
 */
#include "internal/mcp/topic_keys.h"

#include <gtest/gtest.h>

namespace quv::mcp {
namespace {

using Keys = std::map<std::string, std::string>;

TEST(ParseTopicKeys, AcceptsObjectsOfStrings) {
  struct Case {
    const char* text;
    Keys want;
  };
  const Case cases[] = {
      {"", {}},
      {" \n\t", {}},
      {R"({"t_1":"k1","t_2":"k2"})", {{"t_1", "k1"}, {"t_2", "k2"}}},
      {" \n {\"t_1\":\"k\"} \n", {{"t_1", "k"}}},
      {R"({" t_1 ":" k 1 "})", {{"t_1", " k 1 "}}},
      {R"({"t_1":"a","t_1":"b"})", {{"t_1", "b"}}},
      {R"({"t_1":"k","t_2":"","t_3":null,"  ":"x"})", {{"t_1", "k"}}},
      {R"({"t_\u00e9":"\u006b"})", {{"t_é", "k"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTopicKeys(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTopicKeys, RefusesWithoutEchoingTheText) {
  const std::string prefix =
      "QUV_KEYS must be a JSON object of topic_id -> token: ";
  struct Case {
    const char* text;
    std::string want;
  };
  // The offsets point at the failing spot in the raw text. The number 5 starts at byte 22, the cut
  // string ends at byte 11, the stray x sits at byte 16, and a raw newline inside a string fails
  // at byte 10.
  const Case cases[] = {
      {"{}", "QUV_KEYS contains no entries"},
      {"null", "QUV_KEYS contains no entries"},
      {R"({"t_1":""})", "QUV_KEYS contains no entries"},
      {R"({" ":"secret"})", "QUV_KEYS contains no entries"},
      {R"({"t_1":"secret","t_2":5})",
       prefix + "the value at byte offset 22 is a number, not a string"},
      {R"(["secret"])", prefix + "found a JSON array at byte offset 0"},
      {"  \"secret\"", prefix + "found a JSON string at byte offset 2"},
      {"secret", prefix + "invalid JSON at byte offset 0"},
      {R"({"t_1":"sec)",
       prefix + "unexpected end of JSON input at byte offset 11"},
      {R"({"t_1":"secret" x})", prefix + "invalid JSON at byte offset 16"},
      {"{\"t_1\":\"se\ncret\"}", prefix + "invalid JSON at byte offset 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTopicKeys(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().message().find("sec"), std::string::npos);
  }
}

}  // namespace
}  // namespace quv::mcp
