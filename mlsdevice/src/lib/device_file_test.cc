/*
 * Tests device.json handling: the writer's exact text and length, identities that must survive a
 * write-and-read round trip, the reader's accepted and refused inputs with their error texts, and
 * the hex helpers' results and errors.
 */
#include "mlsdevice/src/lib/device_file.h"

#include <gtest/gtest.h>

#include <string>

namespace mlsdevice {
namespace {

// Views the text's chars as the bytes the reader takes.
std::expected<DeviceFile, std::string> parse(std::string_view text) {
  return deserialize_device_file(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Sixty-four hex characters, the encoded length of a 32-byte Ed25519 public key.
const std::string kKey(64, 'a');

TEST(DeviceFileTest, WriterTextIsExact) {
  const std::string text = device_file_to_json({"quv", kKey});
  EXPECT_EQ(text, "{\n  \"identity\": \"quv\",\n  \"public_key\": \"" + kKey +
                      "\"\n}");
  // The count is 16 bytes before the identity, 5 for "\"quv\"", 18 between the members, 66 for the
  // quoted key and 2 for "\n}", which makes 107.
  EXPECT_EQ(text.size(), 107u);
}

TEST(DeviceFileTest, IdentitiesRoundTrip) {
  struct Case {
    std::string identity;
    std::string written;  // the identity's JSON string
  };
  const Case cases[] = {
      {"a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
      {"\b\t\f\r\x01\x1f", "\"\\b\\t\\f\\r\\u0001\\u001f\""},
      {"\x7f/", "\"\x7f/\""},
      {"\xd0\xba\xd0\xb2\xd1\x83", "\"\xd0\xba\xd0\xb2\xd1\x83\""},
      // Unlike the program's JSON, no HTML or line-separator escapes.
      {"<&>\xe2\x80\xa8", "\"<&>\xe2\x80\xa8\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string text = device_file_to_json({c.identity, kKey});
    // The identity must be followed by a comma and a line feed, which pins its exact place in the
    // layout.
    EXPECT_NE(text.find("\"identity\": " + c.written + ",\n"),
              std::string::npos)
        << text;
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->identity, c.identity);
    EXPECT_EQ(back->public_key, kKey);
  }
}

TEST(DeviceFileTest, ReaderAcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string error_part;  // part of the error text when refused
  };
  // With 126 brackets the innermost reaches depth 127, the limit. The 127 brackets of too_deep
  // reach depth 128.
  const std::string deep_ok = "{\"x\":" + std::string(126, '[') +
                              std::string(126, ']') +
                              ",\"identity\":\"i\",\"public_key\":\"k\"}";
  const std::string too_deep = "{\"x\":" + std::string(127, '[') +
                               std::string(127, ']') +
                               ",\"identity\":\"i\",\"public_key\":\"k\"}";
  // Each accepted case must decode to identity "i" and key "k", so any extra members must be
  // skipped rather than read.
  const Case cases[] = {
      {"other order, extra nested member",
       "{\"public_key\":\"k\",\"identity\":\"i\",\"x\":{\"a\":[1,{\"b\":null}],"
       "\"c\":-1.5e3}}",
       true, ""},
      {"array form", "[\"i\", \"k\"]", true, ""},
      {"final line feed and spaces",
       "{\"identity\":\"i\",\"public_key\":\"k\"}\n  ", true, ""},
      {"escaped member name", "{\"identit\\u0079\":\"i\",\"public_key\":\"k\"}",
       true, ""},
      {"nesting of 127 levels", deep_ok, true, ""},
      {"nesting of 128 levels", too_deep, false, "recursion limit"},
      {"array of one", "[\"i\"]", false, "invalid length 1"},
      {"array of three", "[\"i\",\"k\",\"x\"]", false, "trailing characters"},
      {"array of a number", "[\"i\",1]", false, "invalid type"},
      {"identity in other case", "{\"Identity\":\"i\",\"public_key\":\"k\"}",
       false, "missing member `identity`"},
      {"both missing", "{}", false, "missing member `identity`"},
      {"key missing", "{\"identity\":\"i\"}", false,
       "missing member `public_key`"},
      {"repeated identity",
       "{\"identity\":\"i\",\"identity\":\"j\",\"public_key\":\"k\"}", false,
       "duplicate member `identity`"},
      {"repeated key",
       "{\"identity\":\"i\",\"public_key\":\"k\",\"public_key\":\"k\"}", false,
       "duplicate member `public_key`"},
      {"identity a number", "{\"identity\":1,\"public_key\":\"k\"}", false,
       "invalid type"},
      {"a string", "\"quv\"", false, "invalid type"},
      {"a number", "12", false, "invalid type"},
      {"null", "null", false, "invalid type"},
      {"byte-order mark",
       "\xef\xbb\xbf{\"identity\":\"i\",\"public_key\":\"k\"}", false,
       "expected value"},
      {"empty", "", false, "EOF"},
      {"white space only", " \n\t\r", false, "EOF"},
      {"form feed is not white space", "\f[\"i\",\"k\"]", false,
       "expected value"},
      {"content after the value", "{\"identity\":\"i\",\"public_key\":\"k\"}x",
       false, "trailing characters"},
      {"trailing comma", "{\"identity\":\"i\",\"public_key\":\"k\",}", false,
       "trailing comma"},
      {"comment", "{/*c*/\"identity\":\"i\",\"public_key\":\"k\"}", false,
       "key must be a string"},
      {"single quotes", "{'identity':'i','public_key':'k'}", false,
       "key must be a string"},
      {"raw control character", "{\"identity\":\"a\tb\",\"public_key\":\"k\"}",
       false, "control character"},
      {"invalid UTF-8", "{\"identity\":\"\xff\",\"public_key\":\"k\"}", false,
       "unicode"},
      {"lone surrogate escape",
       "{\"identity\":\"\\ud800\",\"public_key\":\"k\"}", false, "surrogate"},
      {"bad skipped value",
       "{\"x\":tru,\"identity\":\"i\",\"public_key\":\"k\"}", false,
       "expected ident"},
      {"unterminated", "{\"identity\":\"i\"", false, "EOF"},
  };
  // Refused cases are matched on a part of the error, because the reader appends the line and
  // column.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->identity, "i");
      EXPECT_EQ(r->public_key, "k");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
}

TEST(DeviceFileTest, HexConversions) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(encode_hex(bytes), "00abff");
  // An empty span encodes to an empty string.
  EXPECT_EQ(encode_hex({}), "");
  struct Case {
    std::string text;
    std::string error;  // empty: decodes to 00 ab ff, or to nothing for ""
  };
  // Decoded cases must give the three bytes 00 ab ff, upper and lower case alike, or nothing for
  // the empty text.
  const Case cases[] = {
      {"00abff", ""},
      {"00ABFF", ""},
      {"", ""},
      {"abc", "public key hex is odd length"},
      {"zz", "public key hex is invalid"},
      {"abg", "public key hex is odd length"},
      {"0g", "public key hex is invalid"},
      {"G0", "public key hex is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_public_key_hex(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      // The empty text is the only success case that expects no bytes.
      EXPECT_EQ(*r, c.text.empty()
                        ? std::vector<std::uint8_t>{}
                        : std::vector<std::uint8_t>(bytes, bytes + 3));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace mlsdevice
