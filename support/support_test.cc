/*
 * Table-driven tests for the support helpers: hex decoding and encoding, UTF-8 decoding, encoding
 * and validation, ASCII lowercasing, and JSON string escaping in its two modes. Each case runs
 * under SCOPED_TRACE so that a failure names its input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ascii.h"
#include "support/hex.h"
#include "support/json_string.h"
#include "support/utf8.h"

namespace support {
namespace {

TEST(HexTest, DecodeCases) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::optional<HexError> error;
  };
  // The two-NUL case is built with an explicit length, since a literal would stop at the first
  // NUL; "ab\xff\x30" shows that a valid first pair does not hide a later byte above 0x7F.
  const Case cases[] = {
      {"", {}, std::nullopt},
      {"00abff", {0x00, 0xab, 0xff}, std::nullopt},
      {"00ABfF", {0x00, 0xab, 0xff}, std::nullopt},
      {"abc", {}, HexError::kOddLength},
      {"zz0", {}, HexError::kOddLength},  // length is checked first
      {"0g", {}, HexError::kInvalidDigit},
      {"G0", {}, HexError::kInvalidDigit},
      {"0 ", {}, HexError::kInvalidDigit},
      {std::string("\x00\x00", 2), {}, HexError::kInvalidDigit},
      {"ab\xff\x30", {}, HexError::kInvalidDigit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = hex_decode(c.text);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.bytes);
      // Only two cases succeed, and both encode to lowercase, so "00ABfF" decodes and re-encodes
      // as "00abff": the round trip is canonical, not byte for byte.
      EXPECT_EQ(hex_encode(*r), std::string(c.bytes.empty() ? "" : "00abff"));
    }
  }
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  // Any value outside the three digit ranges gives -1, a byte of 0xff included.
  EXPECT_EQ(hex_digit_value(0xff), -1);
}

TEST(Utf8Test, DecodeCases) {
  struct Case {
    const char* name;
    std::string text;
    char32_t rune;
    std::size_t size;
    bool valid;
  };
  // An invalid sequence consumes exactly one byte, so a caller advancing by size restarts at the
  // next byte; only the empty input has size 0. For "\xd0\x41" the second byte is not a
  // continuation, so the result has size 1 and decoding would go on at 'A'.
  const Case cases[] = {
      {"end", "", kReplacementChar, 0, false},
      {"ascii", "a", 'a', 1, true},
      {"two bytes", "\xd0\xba", 0x43a, 2, true},
      {"three bytes", "\xe2\x80\xa8", 0x2028, 3, true},
      {"four bytes", "\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},
      {"overlong two", "\xc0\xaf", kReplacementChar, 1, false},
      {"overlong three", "\xe0\x9f\xbf", kReplacementChar, 1, false},
      {"surrogate", "\xed\xa0\x80", kReplacementChar, 1, false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", kReplacementChar, 1, false},
      {"truncated", "\xe2\x80", kReplacementChar, 1, false},
      {"lone continuation", "\x80", kReplacementChar, 1, false},
      {"bad continuation", "\xd0\x41", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Rune d = decode_utf8(c.text, 0);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.valid, c.valid);
    // The decoder calls the end of the text invalid, but empty text is valid UTF-8, hence the
    // second term.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid || c.text.empty());
  }
}

TEST(Utf8Test, AppendRoundTripsAndReplaces) {
  // Pairs on each side of the encoded lengths: 0x7f and 0x80 split one and two bytes, 0x7ff and
  // 0x800 two and three, 0xffff and 0x10000 three and four; decoding must give back the rune and
  // consume the whole output.
  for (char32_t r : {char32_t{0}, char32_t{0x7f}, char32_t{0x80},
                     char32_t{0x7ff}, char32_t{0x800}, char32_t{0xffff},
                     char32_t{0x10000}, char32_t{0x10ffff}}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(r));
    std::string s;
    append_utf8(s, r);
    const Utf8Rune d = decode_utf8(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, s.size());
  }
  // Both ends of the surrogate range and the first value past U+10FFFF come out as U+FFFD.
  for (char32_t r : {char32_t{0xd800}, char32_t{0xdfff}, char32_t{0x110000}}) {
    std::string s;
    append_utf8(s, r);
    EXPECT_EQ(s, "\xef\xbf\xbd");
  }
}

TEST(AsciiTest, LowerCaseTouchesOnlyAToZ) {
  // The bytes around 'A'..'Z' ('@', '[') and a UTF-8 capital stay as they
  // are, whatever the C library's locale would do with them.
  EXPECT_EQ(ascii_lower("@AZ[ az`{ \xc3\x84 HTTPS"),
            "@az[ az`{ \xc3\x84 https");
  EXPECT_EQ(ascii_lower(""), "");
  // Every byte value is checked; all map to themselves except 'A'..'Z', which gain 32.
  for (int c = 0; c < 256; ++c) {
    const char in = static_cast<char>(c);
    const char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : in;
    EXPECT_EQ(ascii_lower(in), want) << c;
  }
}

TEST(JsonStringTest, TheTwoEscapeModes) {
  struct Case {
    const char* name;
    std::string in;
    std::string controls;   // JsonEscape::kControls
    std::string html_safe;  // JsonEscape::kHtmlSafe
  };
  // kControls escapes only the quote, backslash and bytes below 0x20, and passes invalid bytes
  // through. kHtmlSafe also escapes <, & and >, U+2028 and U+2029, and replaces each invalid byte:
  // in "a\xff\xe2\x80z", 0xff is no lead byte, 0xe2 is cut short by 'z', and 0x80 is a lone
  // continuation, so three replacements.
  const Case cases[] = {
      {"plain", "abc", "\"abc\"", "\"abc\""},
      {"quote and backslash", "a\"b\\", "\"a\\\"b\\\\\"", "\"a\\\"b\\\\\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"",
       "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x00\x01\x1f", 3),
       "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
      {"delete and slash", "\x7f/", "\"\x7f/\"", "\"\x7f/\""},
      {"html", "<a&b>", "\"<a&b>\"", "\"\\u003ca\\u0026b\\u003e\""},
      {"line separators", "\xe2\x80\xa8\xe2\x80\xa9",
       "\"\xe2\x80\xa8\xe2\x80\xa9\"", "\"\\u2028\\u2029\""},
      {"valid UTF-8", "\xd0\xba\xf0\x9f\x98\x80",
       "\"\xd0\xba\xf0\x9f\x98\x80\"", "\"\xd0\xba\xf0\x9f\x98\x80\""},
      {"invalid UTF-8", "a\xff\xe2\x80z", "\"a\xff\xe2\x80z\"",
       "\"a\\ufffd\\ufffd\\ufffdz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "x" shows that append keeps what the string already holds.
    std::string controls = "x";
    append_json_string(controls, c.in, JsonEscape::kControls);
    EXPECT_EQ(controls, "x" + c.controls);
    std::string html;
    append_json_string(html, c.in, JsonEscape::kHtmlSafe);
    EXPECT_EQ(html, c.html_safe);
  }
}

}  // namespace
}  // namespace support
