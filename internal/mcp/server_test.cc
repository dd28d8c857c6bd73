#include "internal/mcp/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/base/piecewise_source.h"

namespace quv::mcp {
namespace {

// A server whose output is collected, and can be made to fail.
struct Output {
  std::string bytes;
  std::size_t calls = 0;
  std::size_t fail_at = 0;  // the call that fails (1-based); 0 for none

  ByteWriter writer() {
    return [this](std::string_view piece) -> Status {
      if (++calls == fail_at) return Fail("write /dev/stdout: broken pipe");
      bytes += piece;
      return {};
    };
  }
};

// A tool result of the shape callTool gives, over one shared text, or over
// a source that hands it in pieces of `piece` bytes (0: held whole).
JsonValue toolResultOf(std::string text, bool structured,
                       std::size_t piece = 0) {
  JsonValue text_value, raw;
  if (piece == 0) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    text_value = JsonValue::String(shared);
    raw = JsonValue::Raw(shared);
  } else {
    auto source = std::make_shared<PiecewiseSource>(std::move(text), piece);
    text_value = JsonValue::StringFrom(source);
    raw = JsonValue::RawFrom(source);
  }
  JsonValue block = JsonValue::Record();
  block.Set("type", JsonValue::String("text"));
  block.Set("text", std::move(text_value));
  JsonValue result = JsonValue::Object();
  result.Set("content", JsonValue::Array().Push(std::move(block)));
  result.Set("isError", JsonValue::Bool(false));
  if (structured) result.Set("structuredContent", std::move(raw));
  return result;
}

TEST(ServerTest, AnswersLineByLine) {
  Client client;
  Output out;
  Server s(client, "", out.writer());
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {R"({"id":"a\u003c","method":"Ping"})",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\\u003c\",\"error\":{\"code\":-32601,"
       "\"message\":\"method not found: Ping\"}}\n"},
      {"{\"id\":\"\xff\",\"method\":\"ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\\ufffd\",\"result\":{}}\n"},
      {"[1]",
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse "
       "error\",\"data\":\"cannot decode array as a request object\"}}\n"},
      {R"({"method":"ping"})", ""},  // a notification
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    out.bytes.clear();
    out.calls = 0;
    s.handle(line);
    EXPECT_EQ(out.bytes, want);
    EXPECT_EQ(out.calls, want.empty() ? 0u : 1u);  // a short line: one write
  }
}

// The line is streamed, and must be the line that would be built whole.
TEST(ServerTest, StreamedLineIsTheBuiltLine) {
  std::string envelopes = "{\n  \"count\": 1,\n  \"messages\": [";
  while (envelopes.size() < 3 * kJSONPieceSize) {
    envelopes += "\n    {\"t\": \"<b>\xe2\x82\xac \xff\xc3\",\n \"n\": 1.50},";
  }
  envelopes += "{}\n  ]\n}";
  const std::pair<const char*, std::string> cases[] = {
      {"small object", "{\n  \"a\": \"b\"\n}"},
      {"large object, invalid UTF-8 included", envelopes},
      {"large plain text", std::string(2 * kJSONPieceSize + 3, '\n')},
  };
  for (const auto& [name, text] : cases) {
    const bool structured = text.starts_with("{");
    JsonValue resp = JsonValue::Record();
    resp.Set("jsonrpc", JsonValue::String("2.0"));
    resp.Set("id", JsonValue::Raw("7"));
    resp.Set("result", toolResultOf(text, structured));
    auto built = EncodeJSON(resp);
    ASSERT_TRUE(built.has_value());

    // The text held whole, then composed by a source in pieces that split
    // characters and escapes, or that are larger than a line's piece.
    for (std::size_t piece : {0u, 1u, 7u, 70000u}) {
      SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece));
      Client client;
      Output out;
      Server s(client, "", out.writer());
      JsonValue result = toolResultOf(text, structured, piece);
      ASSERT_TRUE(s.write("7", &result, nullptr).has_value());
      EXPECT_EQ(out.bytes, *built + "\n");
      EXPECT_TRUE(out.bytes.find("\xff") == std::string::npos);
      if (structured) {
        EXPECT_NE(out.bytes.find("\"structuredContent\":{"), std::string::npos);
      }
    }
  }
}

// A write that fails may have cut a line short: nothing may follow it, and
// the failure is reported.
TEST(ServerTest, BrokenOutputWritesNothingMore) {
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  for (std::size_t fail_at : {1u, 2u}) {
    for (std::size_t piece : {0u, 4096u}) {
      SCOPED_TRACE(std::to_string(fail_at) + ", pieces of " +
                   std::to_string(piece));
      Client client;
      Output out;
      out.fail_at = fail_at;
      Server s(client, "", out.writer());
      JsonValue result =
          toolResultOf(std::string(4 * kJSONPieceSize, 'x'), false, piece);
      auto wrote = s.write("1", &result, nullptr);
      ASSERT_FALSE(wrote.has_value());
      EXPECT_EQ(wrote.error().message(), "write /dev/stdout: broken pipe");
      const std::size_t calls = out.calls;
      const std::string before = out.bytes;
      s.handle(ping);
      EXPECT_EQ(out.calls, calls);
      EXPECT_EQ(out.bytes, before);
      EXPECT_EQ(before.find('\n'), std::string::npos);
    }
  }
  // A line that cannot be encoded writes nothing, and the next is written.
  Client client;
  Output out;
  Server s(client, "", out.writer());
  JsonValue bad = JsonValue::Raw("{");
  EXPECT_FALSE(s.write("1", &bad, nullptr).has_value());
  s.handle(ping);
  EXPECT_EQ(out.bytes, "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
}

// The line of a response as write() would write it whole.
std::size_t lineSizeOf(std::string_view id, JsonValue result) {
  JsonValue resp = JsonValue::Record();
  resp.Set("jsonrpc", JsonValue::String("2.0"));
  resp.Set("id", JsonValue::Raw(std::string(id)));
  resp.Set("result", std::move(result));
  return EncodeJSON(resp).value().size() + 1;
}

// No line is longer than kMaxResponseLine: a result that would make a
// longer one is replaced, before its first byte, by a failed tool result
// that says how large it was. One at the limit is written as it is.
TEST(ServerTest, LinesStayWithinTheLimit) {
  const std::size_t base = lineSizeOf("1", toolResultOf("", false));
  const std::size_t fits = kMaxResponseLine - base;
  struct Case {
    const char* name;
    std::string text;
    bool structured;
    std::size_t piece;
    std::size_t want_size;  // 0: written as it is
  };
  // Each "<" is six bytes on the wire, in the text and again in the
  // structured content.
  const std::string angles = "{\"b\":\"" + std::string(1 << 20, '<') + "\"}";
  const std::size_t angles_size = lineSizeOf("1", toolResultOf(angles, true));
  const Case cases[] = {
      {"at the limit", std::string(fits, 'x'), false, 0, 0},
      {"one byte over", std::string(fits + 1, 'x'), false, 0,
       kMaxResponseLine + 1},
      {"escapes grow it over", angles, true, 0, angles_size},
      {"composed in pieces", angles, true, 4096, angles_size},
  };
  ASSERT_GT(angles_size, 12u << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    Output out;
    Server s(client, "", out.writer());
    JsonValue result = toolResultOf(c.text, c.structured, c.piece);
    ASSERT_TRUE(s.write("1", &result, nullptr).has_value());
    ASSERT_LE(out.bytes.size(), kMaxResponseLine);
    ASSERT_EQ(out.bytes.find('\n'), out.bytes.size() - 1);
    if (c.want_size == 0) {
      EXPECT_EQ(out.bytes.size(), kMaxResponseLine);
      continue;
    }
    EXPECT_EQ(out.bytes,
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{"
              "\"type\":\"text\",\"text\":\"error: the answer was too large to "
              "show: its response would be " +
                  std::to_string(c.want_size) +
                  " bytes, more than the 8388608 bytes a response may "
                  "take\"}],\"isError\":true}}\n");
  }
}

// Error answers and ids cannot make a line too long either: a long message
// is cut, and an answer whose id alone is too long is not written at all.
TEST(ServerTest, LongErrorsAndIdsStayWithinTheLimit) {
  Client client;
  Output out;
  Server s(client, "", out.writer());
  const std::string method(3 << 20, '<');  // 18 MiB once escaped
  s.handle("{\"id\":2,\"method\":\"" + method + "\"}");
  ASSERT_LT(out.bytes.size(), 64u << 10);
  EXPECT_TRUE(out.bytes.starts_with(
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,"
      "\"message\":\"method not found: \\u003c\\u003c"))
      << out.bytes.substr(0, 200);
  EXPECT_TRUE(out.bytes.ends_with("\u2026\"}}\n"));

  out.bytes.clear();
  const std::string id = "\"" + std::string(3 << 20, '>') + "\"";
  s.handle("{\"id\":" + id + ",\"method\":\"ping\"}");
  EXPECT_EQ(out.bytes, "");
  s.handle(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(out.bytes, "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
}

}  // namespace
}  // namespace quv::mcp
