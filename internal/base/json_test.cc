/*
 * Tests the JSON helpers: how EncodeJSON writes output and fails on invalid raw text, CheckJSON's
 * grammar, error offsets and depth limit, JSONDepth, the indent and compact helpers, the streamed
 * writers WriteJSON and JsonStreamWriter, string decoding and member listing. Most tests loop over
 * a table of cases under SCOPED_TRACE, so a failure names its case. The streaming tests build
 * texts several kJSONPieceSize long, with multi-byte sequences, escapes and invalid bytes placed
 * so they cross piece boundaries. They compare the streamed bytes with EncodeJSON or the
 * whole-text helpers, and check that no piece reaches twice kJSONPieceSize.
 */
#include "internal/base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "internal/base/piecewise_source.h"
#include "internal/base/utf8.h"

namespace quv {
namespace {

TEST(EncodeJSON, WritesTheOutputRules) {
  struct Case {
    const char* name;
    JsonValue value;
    const char* want;
  };
  // An Object is expected to come out with its keys sorted, unlike a Record. Setting "b" a second
  // time checks that Set replaces the member rather than adding a duplicate.
  JsonValue sorted = JsonValue::Object();
  sorted.Set("b", JsonValue::Int(2)).Set("a", JsonValue::Int(-1));
  sorted.Set("b", JsonValue::Bool(true));  // replaces, keeps one member
  // A Record keeps its keys in the order they were set, so the expected text has "b" before "a".
  JsonValue record = JsonValue::Record();
  record.Set("b", JsonValue::Int(2)).Set("a", JsonValue::Null());
  const Case cases[] = {
      {"composed object sorted", sorted, R"({"a":-1,"b":true})"},
      {"record in declared order", record, R"({"b":2,"a":null})"},
      {"html characters", JsonValue::String("<a&b>"),
       R"("\u003ca\u0026b\u003e")"},
      {"short escapes", JsonValue::String("\"\\\b\f\n\r\t"),
       R"("\"\\\b\f\n\r\t")"},
      {"other controls", JsonValue::String(std::string("\x01\x1f\0", 3)),
       R"("\u0001\u001f\u0000")"},
      {"line separators", JsonValue::String("a\u2028b\u2029"),
       R"("a\u2028b\u2029")"},
      {"non-ascii kept", JsonValue::String("≤1MB — t_…"), "\"≤1MB — t_…\""},
      {"invalid utf-8", JsonValue::String("a\xff\xc3"), R"("a\ufffd\ufffd")"},
      {"raw compacted, order and numbers kept",
       JsonValue::Raw(" { \"z\" : [ 1.50 , 2e3 ] , \"a\" : \"x y\" } "),
       R"({"z":[1.50,2e3],"a":"x y"})"},
      {"raw escapes html", JsonValue::Raw(R"({"h":"<&>"})"),
       R"({"h":"\u003c\u0026\u003e"})"},
      // Invalid bytes in raw text come out as they do in strings; valid
      // text, escapes included, stays as it came.
      {"raw invalid utf-8", JsonValue::Raw("{\"a\xff\":\"\xc3(\xed\xa0\x80\"}"),
       R"({"a\ufffd":"\ufffd(\ufffd\ufffd\ufffd"})"},
      {"raw valid kept", JsonValue::Raw(R"(["é\u00e9\ud83d\ude00😀"])"),
       R"(["é\u00e9\ud83d\ude00😀"])"},
      {"empty containers",
       JsonValue::Array().Push(JsonValue::Object()).Push(JsonValue::Array()),
       "[{},[]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = EncodeJSON(c.value);
    // ASSERT ends the test on a failed encoding, so *got is never read from an error.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(EncodeJSON, FailsOnInvalidRaw) {
  // An empty text, an unclosed object, a trailing comma and two top-level values must each fail
  // the whole encoding, even when nested inside a record.
  for (const char* raw : {"", "{", "[1,]", "1 2"}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(EncodeJSON(JsonValue::Record().Set("x", JsonValue::Raw(raw)))
                     .has_value());
  }
}

TEST(CheckJSON, AcceptsAndRejects) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t offset;  // of the error
  };
  // The expected offset is the first byte the checker cannot accept. In "{\"a\":1,}" that is 7,
  // the closing brace after the comma. For the unterminated string it is 13, the end of the text.
  // Invalid raw bytes inside a string are accepted.
  const Case cases[] = {
      {"null", true, 0},
      {" \t\r\n{\"a\":[1,-0.5e+3,true,false,null,\"\\u00e9\"]} ", true, 0},
      {"\"\xff raw bytes pass\"", true, 0},
      {"", false, 0},
      {"   ", false, 3},
      {"{\"a\":1,}", false, 7},
      {"[1 2]", false, 3},
      {"01", false, 1},
      {"-", false, 1},
      {"1.", false, 2},
      {"1e", false, 2},
      {"tru", false, 3},
      {"nul1", false, 3},
      {"\"a\nb\"", false, 2},
      {"\"\\x\"", false, 2},
      {"\"\\u12g4\"", false, 5},
      {"{1:2}", false, 1},
      {"{\"a\" 1}", false, 5},
      {"{} []", false, 3},
      {"\"unterminated", false, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = CheckJSON(c.text);
    EXPECT_EQ(got.has_value(), c.ok);
    // Offsets are compared only when a failure was expected and happened; an unexpected success is
    // already reported by the has_value check.
    if (!c.ok && !got) {
      EXPECT_EQ(got.error().offset, c.offset);
    }
  }
}

TEST(CheckJSON, BoundsNesting) {
  // Nesting 10000 levels deep passes and 10001 fails, which pins the limit at exactly 10000.
  EXPECT_TRUE(ValidJSON(std::string(10000, '[') + std::string(10000, ']')));
  auto deep = CheckJSON(std::string(10001, '[') + std::string(10001, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "exceeded max depth");
}

TEST(JSONDepth, CountsNestingOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  // Brackets inside string literals are not counted, even next to an escaped quote. The nested
  // case reaches depth 3 at the object inside the array inside the outer object.
  const Case cases[] = {
      {"1", 0},
      {R"("[[[{")", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":"]]\"[["}],"c":[]})", 3},
      {std::string(500, '[') + std::string(500, ']'), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(JSONDepth(c.text), c.want);
  }
}

TEST(IndentJSON, ReindentsLikeTheDisplayForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Whitespace before the value is dropped, but whitespace after it is kept. Commas and braces
  // inside strings are left alone, and empty containers stay as {} and [].
  const Case cases[] = {
      {R"({"a":1,"b":[true,{}],"c":[]})",
       "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    {}\n  ],\n  \"c\": []\n}"},
      {" \n{ }\n", "{}\n"},
      {"[ \"x , y\" ]  \n", "[\n  \"x , y\"\n]  \n"},
      {R"("a\"{b")", R"("a\"{b")"},
      {"7", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IndentJSON(c.in, "", "  "), c.want);
  }
  // The prefix starts every line after the first, and the indent is repeated once per level after
  // the prefix.
  EXPECT_EQ(IndentJSON("[1]", "> ", "\t"), "[\n> \t1\n> ]");
}

TEST(AppendIndentedJSON, IsTheIndentOfTheCompactForm) {
  const std::string cases[] = {
      R"({"a":1,"b":[true,{}],"c":[]})",
      " {\t\"h\" : \"<&>\" ,\n \"s\": [ \"x , y\", 1.50e3 ] } \n",
      "{\"bad\xff\":\"\xc3(\xed\xa0\x80\",\"sep\":\"a\u2028b\u2029\"}",
      R"(["\"{", "\\", "é\u00e9😀"])",
      "7",
      "[]",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    // The expected text is the indent of CompactJSON's output, so AppendIndentedJSON must treat
    // invalid bytes, HTML characters and line separators the same way. It must also append to the
    // existing "head:" rather than replace it.
    const std::string want = IndentJSON(CompactJSON(c, true), "    ", "  ");
    std::string got = "head:";
    AppendIndentedJSON(got, c, "    ", "  ");
    EXPECT_EQ(got, "head:" + want);
  }
}

// The streamed writer must give the bytes of the built text, however the
// pieces fall: across escapes, multi-byte characters and invalid bytes.
TEST(WriteJSON, StreamsTheEncodedText) {
  const std::size_t n = kJSONPieceSize;
  // Long texts whose piece boundaries fall inside sequences and escapes.
  const std::string euro = [] {
    std::string s;
    while (s.size() < 3 * kJSONPieceSize) s += "\xe2\x82\xac";  // 3 bytes
    return s;
  }();
  const std::string emoji = "x" + [] {
    std::string s;
    while (s.size() < 3 * kJSONPieceSize) s += "\xf0\x9f\x98\x80";
    return s;
  }();
  // junk puts a three-byte sequence at n-1 to n+1 so it crosses the first slice boundary, a long
  // run of lone continuation bytes, and an invalid byte at 2n.
  std::string junk(2 * n + 7, 'a');
  junk[n - 1] = '\xe2';  // a character across a slice boundary
  junk[n] = '\x82';
  junk[n + 1] = '\xac';
  // A run of continuation bytes longer than a slice.
  for (std::size_t k = n + 100; k < n + 100 + n / 4; ++k) junk[k] = '\x80';
  junk[2 * n] = '\xff';
  // Every character in quotes needs escaping, so the escaped output grows faster than the input
  // and escapes fall across piece boundaries.
  std::string quotes;
  while (quotes.size() < 2 * n) quotes += "\"\\\n<&>\xe2\x80\xa8";
  const std::string raw =
      "{\"t\": \"" + junk + "\", \"e\" : \"" + euro + "\", \"q\":\"\\\"<\"}";
  struct Case {
    const char* name;
    JsonValue value;
  };
  // One shared string backs both a String member and a Raw member, so the same text is written in
  // both roles within one value.
  const auto shared = std::make_shared<const std::string>(raw);
  Case cases[] = {
      {"small", JsonValue::Record().Set("id", JsonValue::Raw("1"))},
      {"3-byte characters", JsonValue::String(euro)},
      {"4-byte characters", JsonValue::String(emoji)},
      {"invalid bytes", JsonValue::String(junk)},
      {"escapes", JsonValue::String(quotes)},
      {"raw", JsonValue::Raw(raw)},
      {"one text twice", JsonValue::Object()
                             .Set("text", JsonValue::String(shared))
                             .Set("raw", JsonValue::Raw(shared))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = EncodeJSON(c.value);
    ASSERT_TRUE(built.has_value());
    std::string streamed;
    std::size_t calls = 0, largest = 0;
    // The sink counts its calls and records the largest piece, so the test can check the chunking
    // as well as the joined bytes. An empty Status lets writing continue.
    auto ok = WriteJSON(c.value, "\n", [&](std::string_view piece) {
      ++calls;
      largest = std::max(largest, piece.size());
      streamed += piece;
      return Status();
    });
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(streamed, *built + "\n");
    EXPECT_TRUE(IsValidUTF8(streamed));
    // Output no longer than one piece is expected to arrive in a single call.
    if (streamed.size() <= n) {
      EXPECT_EQ(calls, 1u);
    }
    EXPECT_LT(largest, 2 * n);  // held in pieces, never whole
  }
}

// A value made of a source is written as the same value held whole, however
// the source's pieces fall: inside characters, escapes and runs of invalid
// bytes.
TEST(WriteJSON, SourceIsWrittenAsTheHeldText) {
  const std::size_t n = kJSONPieceSize;
  std::string mixed;
  // mixed includes truncated sequences and runs of continuation bytes, so pieces of 1, 2, 3 or 5
  // bytes split characters, escapes and invalid runs.
  while (mixed.size() < 2 * n) {
    mixed += "\xe2\x82\xac\"\\\n<&>\xe2\x80\xa8\xf0\x9f\x98\x80\xff\xc3";
    mixed += "\x80\x80\x80\x80\xe2\x82 x\xf0\x9f\x98";
  }
  std::string json = "{\"a\": [";
  while (json.size() < 2 * n) json += "\"\xe2\x82\xac <\xff\", 1.50e3, {},\n";
  json += "null]}";
  const struct {
    const char* name;
    std::string text;
  } texts[] = {{"short", "a\xe2\x82\xac\xff<"},
               {"characters, escapes and invalid bytes", mixed},
               {"JSON", json}};
  for (const auto& t : texts) {
    // Piece sizes run from single bytes to more than the whole text, so the boundaries fall at
    // every kind of position.
    for (std::size_t piece : {1u, 2u, 3u, 5u, 4099u, 70000u}) {
      SCOPED_TRACE(std::string(t.name) + ", pieces of " +
                   std::to_string(piece));
      auto source = std::make_shared<PiecewiseSource>(t.text, piece);
      // Raw needs valid JSON, so for the mixed text the r member is null in both values.
      const bool raw = ValidJSON(t.text);
      const JsonValue held =
          JsonValue::Record()
              .Set("s", JsonValue::String(t.text))
              .Set("r", raw ? JsonValue::Raw(t.text) : JsonValue::Null());
      const JsonValue made =
          JsonValue::Record()
              .Set("s", JsonValue::StringFrom(source))
              .Set("r", raw ? JsonValue::RawFrom(source) : JsonValue::Null());
      auto want = EncodeJSON(held);
      ASSERT_TRUE(want.has_value());
      EXPECT_EQ(EncodeJSON(made).value(), *want);
      std::string streamed;
      std::size_t largest = 0;
      auto ok = WriteJSON(made, "\n", [&](std::string_view bytes) {
        largest = std::max(largest, bytes.size());
        streamed += bytes;
        return Status();
      });
      ASSERT_TRUE(ok.has_value());
      EXPECT_EQ(streamed, *want + "\n");
      EXPECT_LT(largest, 2 * n);
    }
  }
}

// The stream writer gives the bytes of the whole-text helpers, in pieces.
TEST(JsonStreamWriter, WritesTheIndentedAndCompactForms) {
  const std::size_t n = kJSONPieceSize;
  std::string numbers = "[";
  while (numbers.size() < 3 * n) numbers += "1, [2.5e1, {\"k\": \"<\xff\"}], ";
  numbers += "3]";
  const std::string cases[] = {
      " {\t\"h\" : \"<&>\" ,\n \"s\": [ \"x , y\", 1.50e3 ] } \n",
      numbers,
      "[\"" + std::string(3 * n, 'x') + "\"]",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 40));
    std::string want = "(";
    AppendIndentedJSON(want, c, "    ", "  ");
    // The expected text follows the calls below: a literal, the indented form, a literal, then the
    // compact form.
    want += ")" + CompactJSON(c, true);
    std::string got;
    std::size_t largest = 0;
    const ByteSink sink = [&](std::string_view bytes) {
      largest = std::max(largest, bytes.size());
      got += bytes;
      return Status();
    };
    JsonStreamWriter out(sink);
    out.Append("(");
    out.AppendIndented(c, "    ", "  ");
    out.Append(")");
    out.AppendCompact(c, true);
    ASSERT_TRUE(out.Finish().has_value());
    EXPECT_EQ(got, want);
    EXPECT_LT(largest, 2 * n);
  }
  // A sink error stops the writing: nothing more reaches the sink.
  std::size_t calls = 0;
  // This sink fails on its first call. Every later append and Finish must then report that same
  // error without calling the sink again.
  const ByteSink failing = [&](std::string_view) -> Status {
    ++calls;
    return Fail("write /dev/stdout: broken pipe");
  };
  JsonStreamWriter out(failing);
  out.AppendIndented(numbers, "", "  ");
  EXPECT_TRUE(out.failed());
  out.AppendCompact(numbers, true);
  auto done = out.Finish();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(calls, 1u);
}

TEST(WriteJSON, StopsAtTheFirstError) {
  // The string spans five pieces, so writing it takes several sink calls.
  const JsonValue big = JsonValue::String(std::string(5 * kJSONPieceSize, 'a'));
  // A value that cannot be encoded writes nothing at all.
  std::size_t calls = 0;
  // The invalid raw member comes after a large string. Zero calls therefore means the whole value
  // is checked before any byte is written.
  auto bad = WriteJSON(JsonValue::Array().Push(big).Push(JsonValue::Raw("{")),
                       "\n", [&](std::string_view) {
                         ++calls;
                         return Status();
                       });
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(calls, 0u);
  // A failing sink is not called again, and its error is the result.
  calls = 0;
  auto failed = WriteJSON(big, "\n", [&](std::string_view) -> Status {
    // Failing on the second call checks that writing stops partway and that the sink's own error
    // is returned.
    if (++calls == 2) return Fail("write /dev/stdout: broken pipe");
    return {};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(calls, 2u);
}

TEST(DecodeJSONString, DecodesEscapesAndReplacesBadInput) {
  struct Case {
    const char* literal;
    const char* want;
  };
  // A valid surrogate pair joins into one character. A lone high surrogate, a lone low surrogate
  // and an invalid raw byte are each replaced.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "é€"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud83d!")", "\xEF\xBF\xBD!"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {"\"a\xff\"", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(DecodeJSONString(c.literal), c.want);
  }
}

TEST(ObjectMembers, ListsMembersInOrder) {
  auto members =
      ObjectMembers(R"( {"m\u0065thod":"x", "id" : [1, 2], "id":null} )");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "method");
  EXPECT_EQ((*members)[0].value, "\"x\"");
  EXPECT_EQ((*members)[1].value, "[1, 2]");
  EXPECT_EQ((*members)[2].value, "null");

  auto empty = ObjectMembers("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // A non-object fails with "not an object", and an unclosed object fails too.
  auto array = ObjectMembers("[]");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().message, "not an object");
  EXPECT_EQ(JSONKindName("[]"), "array");
  EXPECT_FALSE(ObjectMembers("{").has_value());
}

}  // namespace
}  // namespace quv
