#include "internal/base/text.h"

#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/url.h"

namespace quv {
namespace {

TEST(Quote, EscapesLikeTheMessageFormat) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {" publish", R"(" publish")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xc3(", R"("\xff\xc3(")"},
      {"é≤…😀", "\"é≤…😀\""},
      {"\u00a0\u200b\u2028\ufeff", R"("\u00a0\u200b\u2028\ufeff")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\u0378\u05ff", R"("\u0378\u05ff")"},          // unassigned
      {"\U00031350\u0c5d", "\"\U00031350\u0c5d\""},   // new in Unicode 15
      {"\u061c\U0001bca0", R"("\u061c\U0001bca0")"},  // format characters
      {"\ue000", R"("\ue000")"},                      // private use
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(TerminalSafe, ReplacesControlsAndInvalidBytes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"acct_1 user@example.com é≤…😀", "acct_1 user@example.com é≤…😀"},
      {"\x1b]0;owned\x07", r + "]0;owned" + r},
      {"a\r\nb\tc", "a" + r + r + "b" + r + "c"},
      {std::string("x\0y\x7f", 4), "x" + r + "y" + r},
      {"\xc2\x9b"
       "2J\xc2\x85",
       r + "2J" + r},                // CSI and NEL as C1
      {"\xc2\xa0ok", "\xc2\xa0ok"},  // U+00A0 is not C1
      {"\x9b"
       "2J\xff\xc3(",
       r + "2J" + r + r + "("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TerminalSafe(c.in), c.want);
  }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u3000x\u2029\xc2\x85", "x"},
      {"\xffx\xff", "\xffx\xff"},
      {"\u200bx", "\u200bx"},  // zero width space is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(EqualFold, FoldsCase) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"Method", "method", true},
      {"ID", "id", true},
      {"https://API.quv.example", "https://api.quv.EXAMPLE", true},
      {"\u212a", "k", true},                   // Kelvin sign
      {"\u017f", "S", true},                   // long s
      {"ÉCOLE", "école", true},                // Latin-1
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},            // Greek, final sigma
      {"ПРИВЕТ", "привет", true},              // Cyrillic
      {"ß", "ss", false},                      // no full folding
      {"\u1e9e", "ß", true},                   // capital sharp s
      {"\u01c4\u01c5", "\u01c6\u01c6", true},  // Latin Extended-B
      {"\u10a0", "\u2d00", true},              // Georgian
      {"\u13a0", "\uab70", true},              // Cherokee
      {"\U0001e900", "\U0001e922", true},      // Adlam
      {"\u0131", "I", false},                  // dotless i
      {"i", "\u0130", false},
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
  }
}

TEST(Base64, RoundTripsAndRejects) {
  struct Case {
    std::string plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {std::string("\x00\xff\xfe", 3), "AP/+"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    auto back = Base64Decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.plain);
  }
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm 9v", "Zm9v\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad).has_value());
  }
  auto wrapped = Base64DecodeSkippingNewlines("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped, "foobar");
  auto bad = Base64DecodeSkippingNewlines("Zm9v\n!");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "illegal base64 data at input byte 5");
}

TEST(PathEscape, KeepsOneSegment) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"t_abc-1.2~x", "t_abc-1.2~x"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"50% off", "50%25%20off"},
      {"a;b,c", "a%3Bb%2Cc"},
      {"$&+:=@", "$&+:=@"},
      {"é", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathEscape(c.in), c.want);
  }
}

TEST(RedactURLCredentials, HidesUserAndPassword) {
  struct Case {
    const char* text;
    std::vector<std::string> settings;
    const char* want;
  };
  const Case cases[] = {
      {"Unsupported proxy scheme for 'htp://al:PW@127.0.0.1:8080'",
       {},
       "Unsupported proxy scheme for 'htp://[redacted]@127.0.0.1:8080'"},
      {"Get \"https://u:p@h.example/x?y=1\": refused",
       {},
       "Get \"https://[redacted]@h.example/x?y=1\": refused"},
      {"at https://h.example/a@b and ftp://x@y",
       {},
       "at https://h.example/a@b and ftp://[redacted]@y"},
      {"no URL: a@b, https://host/", {}, "no URL: a@b, https://host/"},
      {"http://@host", {}, "http://@host"},
      // A setting that does not read as a URL is found as it was given.
      {"bad proxy 'al:PW w@x y@[::1'",
       {"al:PW w@x y@[::1"},
       "bad proxy '[redacted]@[::1'"},
      {"proxy http://al:p@ss@h:1 refused",
       {"http://al:p@ss@h:1"},
       "proxy http://[redacted]@h:1 refused"},
      {"nothing to hide", {"http://h:1", ""}, "nothing to hide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactURLCredentials(c.text, c.settings), c.want);
  }
  EXPECT_EQ(URLUserInfo("socks5h://a:b@h:1"), "a:b");
  EXPECT_EQ(URLUserInfo("a:b@c@h"), "a:b@c");
  EXPECT_EQ(URLUserInfo("http://h/@x"), "h/");
  EXPECT_EQ(URLUserInfo("http://h:1"), "");
}

}  // namespace
}  // namespace quv
