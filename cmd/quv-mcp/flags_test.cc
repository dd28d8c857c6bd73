#include "cmd/quv-mcp/flags.h"

#include <gtest/gtest.h>

#include "cmd/quv-mcp/startup.h"
#include "testing/support/environment.h"

namespace quv::cmd {
namespace {

using Args = std::vector<std::string>;

TEST(FlagSet, ParsesLikeTheCommandLineRules) {
  struct Case {
    Args args;
    std::string want;  // "version=B email=S rest=..." or "help" or "error: ..."
  };
  const Case cases[] = {
      {{}, "version=0 email= rest="},
      {{"-version"}, "version=1 email= rest="},
      {{"--version"}, "version=1 email= rest="},
      {{"-version=false"}, "version=0 email= rest="},
      {{"-version=T", "x"}, "version=1 email= rest=x"},
      {{"-version", "login", "-version"},
       "version=1 email= rest=login -version"},
      {{"login", "-version"}, "version=0 email= rest=login -version"},
      {{"--", "-version"}, "version=0 email= rest=-version"},
      {{"-", "-version"}, "version=0 email= rest=- -version"},
      {{"-email", "a@b", "-version"}, "version=1 email=a@b rest="},
      {{"--email= a b "}, "version=0 email= a b  rest="},
      {{"-h"}, "help"},
      {{"-help", "-bogus"}, "help"},
      {{"--help"}, "help"},
      {{"-bogus"}, "error: flag provided but not defined: -bogus"},
      {{"-version=maybe"},
       "error: invalid boolean value \"maybe\" for -version: parse error"},
      {{"---version"}, "error: bad flag syntax: ---version"},
      {{"-=x"}, "error: bad flag syntax: -=x"},
      {{"-email"}, "error: flag needs an argument: -email"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    bool version = false;
    std::string email;
    FlagSet flags("test");
    flags.Bool("version", "print version and exit", &version);
    flags.String("email", "an address", &email);
    std::string diagnostics;
    auto rest = flags.Parse(c.args, &diagnostics);
    std::string got;
    if (rest) {
      got = "version=" + std::to_string(version) + " email=" + email + " rest=";
      for (std::size_t i = 0; i < rest->size(); ++i) {
        got += (i ? " " : "") + (*rest)[i];
      }
      EXPECT_EQ(diagnostics, "");
    } else if (rest.error().Is(ErrHelp())) {
      got = "help";
      EXPECT_EQ(diagnostics, flags.Usage());
    } else {
      got = "error: " + rest.error().message();
      EXPECT_EQ(diagnostics, rest.error().message() + "\n" + flags.Usage());
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(FlagSet, UsageNamesEveryFlag) {
  bool b = false;
  std::string s;
  FlagSet flags("quv-mcp");
  flags.Bool("version", "print version and exit", &b);
  flags.String("email", "send a link", &s);
  EXPECT_EQ(flags.Usage(),
            "Usage of quv-mcp:\n  -version\n    \tprint version and exit\n"
            "  -email string\n    \tsend a link\n");
  flags.SetUsageText("before\n", "after\n");
  EXPECT_EQ(flags.Usage(),
            "before\n  -version\n    \tprint version and exit\n"
            "  -email string\n    \tsend a link\nafter\n");
}

TEST(ExpandEnv, ReplacesReferences) {
  const quvtest::ScopedEnv dir("QUV_T_DIR", "/keys");
  const quvtest::ScopedEnv unset("QUV_T_UNSET", std::nullopt);
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"$QUV_T_DIR/k.json", "/keys/k.json"},
      {"${QUV_T_DIR}x.json", "/keysx.json"},
      {"a$QUV_T_UNSET/b", "a/b"},
      {"$QUV_T_DIR.json", "/keys.json"},
      {"cost$", "cost$"},
      {"a$/b $-x", "a$/b $-x"},
      {"${QUV_T_DIR", "${QUV_T_DIR"},
      {"${}", "${}"},
      {"%QUV_T_DIR%", "%QUV_T_DIR%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(expandEnv(c.in), c.want);
  }
}

TEST(ShortTopic, KeepsEightBytes) {
  EXPECT_EQ(shortTopic(""), "");
  EXPECT_EQ(shortTopic("t_123456"), "t_123456");
  EXPECT_EQ(shortTopic("t_1234567"), "t_123456\u2026");
}

}  // namespace
}  // namespace quv::cmd
