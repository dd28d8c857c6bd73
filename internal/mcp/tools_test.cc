/*
 * Tests the tool helpers through tables: JSON object detection, indenting, the output-schema check
 * and topic resolution. It then drives Server::callTool against a local TestHttpServer whose reply
 * each case sets through a captured string. Each callTool case checks isError, the text content
 * and whether structuredContent is present and what it encodes to. NO_PROXY is pointed at the
 * loopback address so requests to the local server go to it directly.
 */
#include "internal/mcp/tools.h"

#include <gtest/gtest.h>

#include <new>

#include "internal/mcp/test_http_server.h"
#include "testing/support/environment.h"

namespace quv::mcp {
namespace {

TEST(ToolHelpersTest, IsJSONObject) {
  // Only a single object, with optional surrounding white space, counts. Arrays, scalars, empty or
  // blank text, broken syntax and two objects in a row are all refused.
  const std::pair<std::string_view, bool> cases[] = {
      {"{}", true},   {" {\"a\":1}\n", true}, {"{bad", false},
      {"[1]", false}, {"\"s\"", false},       {"3", false},
      {"", false},    {"   ", false},         {"{} {}", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(isJSONObject(text), want);
  }
}

TEST(ToolHelpersTest, IndentJSON) {
  // Text that is not exactly one JSON value comes back unchanged, whether broken, cut or two
  // values. Number spellings such as 1.50 and member order such as "z" before "a" are kept as
  // written.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"not json", "not json"},
      {"{\"a\":1}\n", "{\n  \"a\": 1\n}\n"},
      {"  [1,{}]", "[\n  1,\n  {}\n]"},
      {"{\"a\":1} {\"b\":2}", "{\"a\":1} {\"b\":2}"},
      {"{\"a\":", "{\"a\":"},
      {"{\"z\":1.50,\"a\":[]}", "{\n  \"z\": 1.50,\n  \"a\": []\n}"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(std::string(in));
    EXPECT_EQ(indentJSON(in).value(), want);
  }
  // Nesting is bounded before anything is indented.
  const std::string deep_ok =
      std::string(kMaxAnswerDepth, '[') + std::string(kMaxAnswerDepth, ']');
  EXPECT_TRUE(indentJSON(deep_ok).has_value());
  const std::string too_deep = "{\"a\":" + deep_ok + "}";
  auto refused = indentJSON(too_deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the service's answer is nested deeper than 100 levels");
}

TEST(ToolHelpersTest, OutputSchemaCheck) {
  // The schema exercises a plain type, a union type with null, array items, an enum and a required
  // member.
  constexpr std::string_view kSchema =
      R"({"type":"object","properties":{"topic_id":{"type":"string"},)"
      R"("frozen":{"type":"boolean"},"n":{"type":"integer"},)"
      R"("s":{"type":["array","null"],"items":{"type":"object"}},)"
      R"("mode":{"type":"string","enum":["none","e2e_mls"]}},)"
      R"("required":["topic_id"]})";
  // Extra members pass. Of duplicate members the last one is checked, 1.5 is not an integer, and
  // both enum values and member names are case-sensitive, so "Topic_ID" leaves the required member
  // missing.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"topic_id":"t","frozen":true,"n":3,"s":[{}],"mode":"none"})", true},
      {R"({"topic_id":"t","s":null,"other":[1]})", true},
      {R"({"alias":"a"})", false},
      {R"({"topic_id":1})", false},
      {R"({"topic_id":"t","frozen":"no"})", false},
      {R"({"topic_id":"t","frozen":"no","frozen":false})", true},  // last wins
      {R"({"topic_id":"t","n":1.5})", false},
      {R"({"topic_id":"t","s":[1]})", false},
      {R"({"topic_id":"t","s":{}})", false},
      {R"({"topic_id":"t","mode":"E2E_MLS"})", false},
      {R"({"Topic_ID":"t"})", false},
  };
  for (const auto& [object, want] : cases) {
    SCOPED_TRACE(std::string(object));
    EXPECT_EQ(satisfiesOutputSchema(kSchema, object), want);
  }
}

TEST(ToolHelpersTest, ResolveTopic) {
  Client client;
  struct Case {
    std::string default_topic, arg, want;  // want "" means the error
  };
  // The argument is trimmed and wins over the default. The default is taken untrimmed, so blank
  // text is accepted as a topic; only when both are empty does resolution fail.
  const Case cases[] = {
      {"t_def", " t_arg ", "t_arg"},
      {"t_def", "  ", "t_def"},
      {"  ", "", "  "},  // the default is used as it stands
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_topic + "|" + c.arg);
    // A fresh Server is needed for each case because the default topic is a constructor argument.
    Server s(client, c.default_topic,
             [](std::string_view) { return Status(); });
    auto got = resolveTopic(s, c.arg);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(),
                "no topic id: pass topic_id or set QUV_TOPIC_ID");
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The shaping of tool results: structured content only for JSON objects,
// fetch_body's own object whatever the body holds.
TEST(CallToolTest, StructuredContent) {
  const quvtest::ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  std::string soul;
  // Paths under /v1/messages/ get a fixed body. Every other request gets the current value of
  // soul, which the loop sets before each call.
  testing::TestHttpServer server([&](const testing::Recorded& r) {
    if (r.target.starts_with("/v1/messages/")) {
      return testing::Reply{200, "{\"own\":true}", {}};
    }
    return testing::Reply{200, soul, {}};
  });
  Client client;
  client.Base = server.url();
  Server s(client, "t_1", [](std::string_view) { return Status(); });
  struct Case {
    std::string soul, name, args;
    std::string structured;  // compact JSON, "" for none
    bool is_error = false;
  };
  // 9990 levels of nesting are far past the answer depth limit, so this soul must come back as an
  // error.
  const std::string deep = std::string(9990, '[') + std::string(9990, ']');
  const Case cases[] = {
      {"{\"topic_id\":\"t\", \"a\": [1, 2]}", "topic_soul", "{}",
       "{\"topic_id\":\"t\",\"a\":[1,2]}"},
      {"{\"topic_id\":\"t\xff\"}", "topic_soul", "{}",
       "{\"topic_id\":\"t\\ufffd\"}"},
      // Results a client would refuse as successes: no structured content
      // (cut or not an object), or structured content off the schema.
      {"{\"topic_id\":\"t\",\"alias\":\"cut sho", "topic_soul", "{}", "", true},
      {"[1]", "topic_soul", "{}", "", true},
      {"{\"alias\":\"a\"}", "topic_soul", "{}", "", true},
      {"{\"topic_id\":\"t\",\"frozen\":\"no\"}", "topic_soul", "{}", "", true},
      {deep, "topic_soul", "{}", "", true},
      {"", "fetch_body", "{\"message_id\":\" m_1 \"}",
       "{\"body\":\"{\\\"own\\\":true}\",\"message_id\":\"m_1\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.soul.substr(0, 60));
    soul = c.soul;
    // The request is built by hand as {"name":...,"arguments":...}, so args must already be JSON
    // text.
    auto got = s.callTool(
        "1", "{\"name\":\"" + c.name + "\",\"arguments\":" + c.args + "}");
    ASSERT_TRUE(got.has_value());
    const JsonValue* sc = got->Find("structuredContent");
    const JsonValue* is_error = got->Find("isError");
    ASSERT_NE(is_error, nullptr);
    EXPECT_EQ(is_error->bool_value(), c.is_error);
    if (c.structured.empty()) {
      EXPECT_EQ(sc, nullptr);
    } else {
      ASSERT_NE(sc, nullptr);
      auto encoded = EncodeJSON(*sc);
      ASSERT_TRUE(encoded.has_value());
      EXPECT_EQ(*encoded, c.structured);
    }
  }
}

// list_envelopes indents each envelope straight from the answer: the text
// and the structured content are those of the indented compact form. An
// envelope that is no object would fail a client's check of the output
// schema: such a list is a failed result, without structured content.
TEST(CallToolTest, ListEnvelopes) {
  const quvtest::ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  std::string answer;
  testing::TestHttpServer server([&](const testing::Recorded&) {
    return testing::Reply{200, answer, {}};
  });
  Client client;
  client.Base = server.url();
  Server s(client, "t_1", [](std::string_view) { return Status(); });
  struct Case {
    std::string answer, text, structured;  // structured "": none, a failure
  };
  const Case cases[] = {
      {"{\"messages\": [ {\"id\":\"m<1>\", \"t\":\"a\xff\",\n\"n\":[1, {}]}, "
       "{} "
       "]}",
       "{\n  \"count\": 2,\n  \"messages\": [\n    {\n      \"id\": "
       "\"m\\u003c1\\u003e\",\n      \"t\": \"a\\ufffd\",\n      \"n\": [\n"
       "        1,\n        {}\n      ]\n    },\n    {}\n  ],\n  \"topic_id\": "
       "\"t_1\"\n}",
       "{\"count\":2,\"messages\":[{\"id\":\"m\\u003c1\\u003e\",\"t\":"
       "\"a\\ufffd\",\"n\":[1,{}]},{}],\"topic_id\":\"t_1\"}"},
      {"{\"count\":0}",
       "{\n  \"count\": 0,\n  \"messages\": [],\n  \"topic_id\": \"t_1\"\n}",
       "{\"count\":0,\"messages\":[],\"topic_id\":\"t_1\"}"},
      {"{\"messages\":[{\"id\":\"m_1\"},null]}",
       "{\n  \"count\": 2,\n  \"messages\": [\n    {\n      \"id\": "
       "\"m_1\"\n    },\n    null\n  ],\n  \"topic_id\": \"t_1\"\n}",
       ""},
      {"{\"messages\":[0,\"\",[]]}",
       "{\n  \"count\": 3,\n  \"messages\": [\n    0,\n    \"\",\n    []\n  "
       "],\n  \"topic_id\": \"t_1\"\n}",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    answer = c.answer;
    auto got = s.callTool("1", R"({"name":"list_envelopes"})");
    ASSERT_TRUE(got.has_value());
    const JsonValue* content = got->Find("content");
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(content->elements().size(), 1u);
    const JsonValue* text = content->elements()[0].Find("text");
    ASSERT_NE(text, nullptr);
    // The text is composed as it is written: its encoding decodes to it.
    EXPECT_EQ(DecodeJSONString(EncodeJSON(*text).value()), c.text);
    // isError is expected exactly when no structured content is expected.
    EXPECT_EQ(got->Find("isError")->bool_value(), c.structured.empty());
    const JsonValue* sc = got->Find("structuredContent");
    if (c.structured.empty()) {
      EXPECT_EQ(sc, nullptr);
    } else {
      ASSERT_NE(sc, nullptr);
      EXPECT_EQ(EncodeJSON(*sc).value(), c.structured);
    }
  }
}

// An answer that cannot be kept in memory is a tool error, not a crash.
TEST(CallToolTest, AnswerOutOfMemory) {
  const quvtest::ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  testing::TestHttpServer server([&](const testing::Recorded&) {
    return testing::Reply{200, "{\"messages\":[]}", {}};
  });
  Client client;
  client.Base = server.url();
  HttpClientOptions options;
  // The hook throws std::bad_alloc when the received bytes begin with "{", which is where the JSON
  // answer starts.
  options.on_receive = [](std::string_view bytes) {
    if (bytes.starts_with("{")) throw std::bad_alloc();
  };
  client.HTTP = HttpClient(options);
  Server s(client, "t_1", [](std::string_view) { return Status(); });
  auto got = s.callTool("1", R"({"name":"list_envelopes"})");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Find("isError")->bool_value());
  const JsonValue& text = *got->Find("content")->elements()[0].Find("text");
  // The error text names the request, showing that list_envelopes with the default topic t_1
  // issues a GET to /v1/topics/t_1/messages.
  EXPECT_EQ(text.text(), "error: Get \"" + server.url() +
                             "/v1/topics/t_1/messages\": out of memory while "
                             "reading the answer");
}

}  // namespace
}  // namespace quv::mcp
