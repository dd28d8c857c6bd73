#include "internal/mcp/client.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal/base/json.h"
#include "internal/mcp/service_json.h"
#include "internal/mcp/test_http_server.h"
#include "testing/support/environment.h"

namespace quv::mcp {
namespace {

using testing::Recorded;
using testing::Reply;
using testing::TestHttpServer;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback server is never reached through a proxy.
    quvtest::SetEnv("NO_PROXY", "127.0.0.1,localhost");
    quvtest::UnsetEnv("QUV_MLS_DIR");
  }

  // A client of `server` with no credentials.
  Client clientOf(const TestHttpServer& server) {
    Client c;
    c.Base = server.url();
    return c;
  }
};

Reply json(std::string body, int status = 200) {
  return {status, std::move(body), {{"Content-Type", "application/json"}}};
}

TEST(ErrorTypesTest, MessagesAndPayloads) {
  const APIError coded{403, "forbidden"};
  const APIError bare{500, ""};
  EXPECT_EQ(coded.Message(), "quv api 403: forbidden");
  EXPECT_EQ(bare.Message(), "quv api 500");
  const Error wrapped =
      Error::Wrap("outer", EncryptedTopicError{"t_1", "e2e_mls"}.ToError());
  const auto* e = wrapped.As<EncryptedTopicError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->TopicID, "t_1");
  EXPECT_EQ(e->CryptoMode, "e2e_mls");
  const EncryptedTopicError plain{"t", "e2e_mls"};
  EXPECT_EQ(plain.Message(),
            "encrypted topic (crypto_mode e2e_mls): QUV_MLS_DIR is not set; "
            "this client has no key and will not send plaintext or print "
            "ciphertext");
}

// Which Authorization header each call sends under each set of credentials.
TEST_F(ClientTest, CredentialRules) {
  TestHttpServer server([](const Recorded&) { return json(R"({"id":"m"})"); });
  struct Creds {
    std::string publish, read, session;
    std::optional<std::map<std::string, std::string>> keys;
  };
  const Creds none{};
  const Creds tokens{"pub", "read", "", {}};
  const Creds keyed{"pub", "read", "", {{{"t_1", "topic"}, {"t_2", ""}}}};
  const Creds session{"pub", "read", "sess", {{{"t_1", "topic"}}}};
  const Creds account{"", "quv_ak_x", "", {}};
  const Creds account_session{"", "quv_ak_x", "sess", {}};

  using Call = std::function<Status(Client&)>;
  const Call publish = [](Client& c) -> Status {
    QUV_TRY(c.Publish("t_1", "", "b", {}));
    return {};
  };
  const Call publish_other = [](Client& c) -> Status {
    QUV_TRY(c.Publish("t_2", "", "b", {}));
    return {};
  };
  const Call publish_mls = [](Client& c) -> Status {
    QUV_TRY(c.PublishMLS("t_1", 1, "ct", {}));
    return {};
  };
  const Call envelopes = [](Client& c) -> Status {
    QUV_TRY(c.ListEnvelopes("t_1"));
    return {};
  };
  const Call body_no_topic = [](Client& c) -> Status {
    QUV_TRY(c.FetchBody("m_1", ""));
    return {};
  };
  const Call body = [](Client& c) -> Status {
    QUV_TRY(c.FetchBody("m_1", "t_1"));
    return {};
  };
  const Call soul = [](Client& c) -> Status {
    QUV_TRY(c.TopicSoul("t_1"));
    return {};
  };
  const Call mode = [](Client& c) -> Status {
    QUV_TRY(c.CryptoMode("t_1"));
    return {};
  };
  const Call commits = [](Client& c) -> Status {
    c.applyCommits("t_1");
    return {};
  };
  const Call topics = [](Client& c) -> Status {
    QUV_TRY(c.ListTopics());
    return {};
  };
  const Call follows = [](Client& c) -> Status {
    QUV_TRY(c.sessionJSON("GET", "/v1/me/subscriptions", std::nullopt));
    return {};
  };
  const Call set_mode = [](Client& c) -> Status {
    QUV_TRY(c.SetCryptoMode("t_1", "none"));
    return {};
  };

  struct Case {
    std::string name;
    const Creds* creds;
    const Call* call;
    std::optional<std::string> auth;  // nullopt: no header
    std::string refused;              // non-empty: refused with this prefix
  };
  const Case cases[] = {
      {"publish without credentials",
       &none,
       &publish,
       {},
       "no publish credential"},
      {"publish token", &tokens, &publish, "Bearer pub", ""},
      {"publish topic key", &keyed, &publish, "Bearer topic", ""},
      {"publish empty topic key", &keyed, &publish_other, "Bearer pub", ""},
      {"publish ignores session", &session, &publish, "Bearer topic", ""},
      {"publish mls topic key", &keyed, &publish_mls, "Bearer topic", ""},
      {"publish mls refused",
       &account,
       &publish_mls,
       {},
       "no publish credential"},
      {"envelopes read token", &tokens, &envelopes, "Bearer read", ""},
      {"envelopes topic key", &keyed, &envelopes, "Bearer topic", ""},
      {"envelopes none", &none, &envelopes, {}, ""},
      {"body without topic", &keyed, &body_no_topic, "Bearer read", ""},
      {"body topic key", &session, &body, "Bearer topic", ""},
      {"soul sends nothing", &session, &soul, {}, ""},
      {"crypto mode sends nothing", &session, &mode, {}, ""},
      {"commits session first", &session, &commits, "Bearer sess", ""},
      {"commits topic key", &keyed, &commits, "Bearer topic", ""},
      {"commits read token", &tokens, &commits, "Bearer read", ""},
      {"topics session", &account_session, &topics, "Bearer sess", ""},
      {"topics account key", &account, &topics, "Bearer quv_ak_x", ""},
      {"topics plain read token", &tokens, &topics, {}, ""},
      {"follows session", &session, &follows, "Bearer sess", ""},
      {"follows refused",
       &account,
       &follows,
       {},
       "this needs a signed-in session"},
      {"set mode refused",
       &account,
       &set_mode,
       {},
       "this needs a signed-in session"},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = clientOf(server);
    client.PublishToken = c.creds->publish;
    client.ReadToken = c.creds->read;
    client.SessionToken = c.creds->session;
    client.TopicKeys = c.creds->keys;
    Status st = (*c.call)(client);
    const auto reqs = server.requests();
    if (!c.refused.empty()) {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().message().starts_with(c.refused))
          << st.error().message();
      EXPECT_EQ(reqs.size(), seen) << "a refused call sent a request";
      continue;
    }
    ASSERT_EQ(reqs.size(), seen + 1);
    const std::string* auth = reqs.back().Header("Authorization");
    seen = reqs.size();
    if (c.auth) {
      ASSERT_NE(auth, nullptr);
      EXPECT_EQ(*auth, *c.auth);
    } else {
      EXPECT_EQ(auth, nullptr);
    }
  }
}

TEST_F(ClientTest, HeadersOfEachCall) {
  TestHttpServer server(
      [](const Recorded&) { return json(R"({"id":"m_9"})"); });
  Client c = clientOf(server);
  c.PublishToken = "pub";
  c.SessionToken = "sess";
  const PublishMeta meta{"Build finished", "idem-1", "run.1", "https://x/?a&b"};
  using H = std::map<std::string, std::optional<std::string>>;
  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string method, target;
    H headers;  // nullopt: must be absent
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"publish markdown",
       [&]() -> Status {
         QUV_ASSIGN_OR_RETURN(auto id, c.Publish("t_1", "", "# hi\n", {}));
         EXPECT_EQ(id, "m_9");
         return {};
       },
       "POST",
       "/v1/topics/t_1/messages",
       {{"Content-Type", "text/markdown"},
        {"X-Quv-Body-Type", "markdown"},
        {"X-Quv-Title", std::nullopt},
        {"Idempotency-Key", std::nullopt},
        {"X-Quv-Run-Id", std::nullopt},
        {"X-Quv-Return-Url", std::nullopt},
        {"X-Quv-Epoch", std::nullopt},
        {"Expect", std::nullopt},
        {"Accept", std::nullopt}},
       "# hi\n"},
      {"publish json with every header",
       [&]() -> Status {
         QUV_TRY(c.Publish("t_1", "json", "{\"a\":1}", meta));
         return {};
       },
       "POST",
       "/v1/topics/t_1/messages",
       {{"Content-Type", "application/json"},
        {"X-Quv-Body-Type", "json"},
        {"X-Quv-Title", "Build finished"},
        {"Idempotency-Key", "idem-1"},
        {"X-Quv-Run-Id", "run.1"},
        {"X-Quv-Return-Url", "https://x/?a&b"},
        {"X-Quv-Cipher-Suite", std::nullopt}},
       "{\"a\":1}"},
      {"publish mls",
       [&]() -> Status {
         QUV_TRY(c.PublishMLS("t_1", 42, std::string("\0ct", 3), meta));
         return {};
       },
       "POST",
       "/v1/topics/t_1/messages",
       {{"Content-Type", "application/octet-stream"},
        {"X-Quv-Body-Type", "mls"},
        {"X-Quv-Epoch", "42"},
        {"X-Quv-Cipher-Suite", "MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"},
        {"X-Quv-Title", "Build finished"}},
       std::string("\0ct", 3)},
      {"publish mls negative epoch",
       [&]() -> Status {
         QUV_TRY(c.PublishMLS("t_1", -7, "ct", {}));
         return {};
       },
       "POST",
       "/v1/topics/t_1/messages",
       {{"X-Quv-Epoch", "-7"}, {"X-Quv-Title", std::nullopt}},
       "ct"},
      {"session GET has no body type",
       [&]() -> Status {
         QUV_TRY(c.sessionJSON("GET", "/v1/me/subscriptions", std::nullopt));
         return {};
       },
       "GET",
       "/v1/me/subscriptions",
       {{"Content-Type", std::nullopt}, {"Content-Length", std::nullopt}},
       ""},
      {"set crypto mode",
       [&]() -> Status {
         QUV_TRY(c.SetCryptoMode("t_1", "none"));
         return {};
       },
       "POST",
       "/v1/topics/t_1/crypto-mode",
       {{"Content-Type", "application/json"}},
       R"({"confirm":true,"crypto_mode":"none"})"},
      {"commits",
       [&]() -> Status {
         c.applyCommits("t_1");
         return {};
       },
       "GET",
       "/v1/topics/t_1/commits?since=0",
       {},
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t before = server.requests().size();
    Status st = k.call();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const Recorded& r = reqs.back();
    EXPECT_EQ(r.method, k.method);
    EXPECT_EQ(r.target, k.target);
    ASSERT_NE(r.Header("User-Agent"), nullptr);
    EXPECT_EQ(*r.Header("User-Agent"), "quv-mcp/0.4.1");
    for (const auto& [name, want] : k.headers) {
      SCOPED_TRACE(name);
      const std::string* got = r.Header(name);
      if (want) {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, *want);
      } else {
        EXPECT_EQ(got, nullptr) << *got;
      }
    }
    if (k.body) {
      EXPECT_EQ(r.body, *k.body);
    }
  }
}

TEST_F(ClientTest, PublishChecksBeforeSending) {
  TestHttpServer server([](const Recorded&) { return json(R"({"id":"m"})"); });
  Client c = clientOf(server);
  struct Case {
    std::string token, body_type;
    PublishMeta meta;
    std::string error;
  };
  const Case cases[] = {
      {"",
       "bogus",
       {},
       "no publish credential for topic: set QUV_AK / "
       "QUV_PUBLISH_KEY, or map it in QUV_KEYS"},
      {"pub",
       "Markdown",
       {},
       "bad body_type \"Markdown\" (want markdown or json)"},
      {"pub", "", {"line\nbreak", "", "", ""}, "invalid header field value"},
      {"pub", "", {"", "", "", "a\rb"}, "invalid header field value"},
      {"pub", "", {"", "k\x7f", "", ""}, "invalid header field value"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    c.PublishToken = k.token;
    auto got = c.Publish("t_1", k.body_type, "body", k.meta);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(k.error), std::string::npos)
        << got.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
  // A tab is allowed in a header value, and the value is never echoed.
  c.PublishToken = "pub";
  ASSERT_TRUE(c.Publish("t_1", "", "b", {"a\tb", "", "", ""}).has_value());
  EXPECT_EQ(*server.requests().back().Header("X-Quv-Title"), "a\tb");
}

TEST_F(ClientTest, PathSegmentsAreEscaped) {
  TestHttpServer server([](const Recorded&) { return json("{}"); });
  Client c = clientOf(server);
  const std::pair<std::string, std::string> cases[] = {
      {"a/b?c", "/v1/topics/a%2Fb%3Fc/soul"},
      {"..", "/v1/topics/%2E%2E/soul"},
      {".", "/v1/topics/%2E/soul"},
      {"t é#%", "/v1/topics/t%20%C3%A9%23%25/soul"},
  };
  for (const auto& [topic, want] : cases) {
    SCOPED_TRACE(topic);
    ASSERT_TRUE(c.TopicSoul(topic).has_value());
    EXPECT_EQ(server.requests().back().target, want);
  }
  ASSERT_TRUE(c.FetchBody("../x", "").has_value());
  EXPECT_EQ(server.requests().back().target, "/v1/messages/..%2Fx/body");
}

TEST_F(ClientTest, StatusClassesAndErrorBodies) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {200, "s", ""},
      {204, "", ""},
      {299, "s", ""},
      {300, "", "quv api 300"},
      {404, "", "quv api 404"},
      {500, "oops", "quv api 500"},
      {403, R"({"error":"forbidden"})", "quv api 403: forbidden"},
      {403, R"({"ERROR":"forbidden"})", "quv api 403: forbidden"},
      {403, R"({"error":5})", "quv api 403"},
      {403, "<html>denied</html>", "quv api 403"},
      {403, R"({"error":"x"} trailing)", "quv api 403"},
      {403, std::string(70000, ' ') + R"({"error":"late"})", "quv api 403"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.body.substr(0, 40));
    TestHttpServer server(
        [&](const Recorded&) { return json(k.body, k.status); });
    Client c = clientOf(server);
    auto got = c.TopicSoul("t_1");
    if (k.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, k.body);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), k.error);
    const auto* api = got.error().As<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, k.status);
  }
}

TEST_F(ClientTest, BodyCaps) {
  std::string reply;
  TestHttpServer server([&](const Recorded&) { return Reply{200, reply, {}}; });
  Client c = clientOf(server);
  c.SessionToken = "sess";
  struct Case {
    std::string name;
    std::size_t size;
    std::function<Result<std::string>()> call;
    std::size_t want;  // 0: the error below
    std::string error;
  };
  const Case cases[] = {
      {"soul cut", 70000, [&] { return c.TopicSoul("t"); }, 65536, ""},
      {"topics cut", 70000, [&] { return c.ListTopics(); }, 65536, ""},
      {"session cut", 2 << 20,
       [&] { return c.sessionJSON("GET", "/v1/me", {}); }, 1048576, ""},
      {"body at 1 MiB", 1048576, [&] { return c.FetchBody("m", ""); }, 1048576,
       ""},
      {"body over 1 MiB", 1048577, [&] { return c.FetchBody("m", ""); }, 0,
       "message body exceeds 1 MiB"},
      {"body far over 1 MiB", 3 << 20, [&] { return c.FetchBody("m", ""); }, 0,
       "message body exceeds 1 MiB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reply.assign(k.size, 'x');
    auto got = k.call();
    if (k.want == 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), k.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->size(), k.want);
    }
  }
}

TEST_F(ClientTest, StreamFormReadsTheFirstValue) {
  std::string reply;
  TestHttpServer server([&](const Recorded&) { return json(reply); });
  Client c = clientOf(server);
  c.PublishToken = "pub";
  struct Case {
    std::string body;
    std::string want;  // the id, or the error when error is set
    bool error;
  };
  const Case cases[] = {
      {R"({"id":"m_1"})", "m_1", false},
      {R"( {"id":"m_1"} and then text)", "m_1", false},
      {R"({"ID":"m_2","other":[1,2]})", "m_2", false},
      {R"({"Id":"fold","id":"exact"})", "exact", false},
      {R"({"no_id":true})", "", false},
      {"null", "", false},
      {"", "EOF", true},
      {R"({"id":"m_)", "unexpected EOF", true},
      {R"({"id":5})", "json: cannot unmarshal number", true},
      {R"(["m_1"])", "json: cannot unmarshal array", true},
      {"<html>", "invalid character '<' looking for beginning of value", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    reply = k.body;
    auto got = c.Publish("t", "", "b", {});
    if (k.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with(k.want))
          << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, k.want);
    }
  }
}

TEST_F(ClientTest, EnvelopesAndCryptoMode) {
  std::string reply;
  TestHttpServer server([&](const Recorded&) { return json(reply); });
  Client c = clientOf(server);

  reply = R"({"messages":[{"id":"m_1","n":1.50},2] } trailing)";
  auto envs = c.ListEnvelopes("t");
  ASSERT_TRUE(envs.has_value());
  std::vector<std::string_view> seen;
  envs->ForEach([&](std::string_view e) {
    seen.push_back(e);
    return true;
  });
  EXPECT_EQ(seen,
            (std::vector<std::string_view>{R"({"id":"m_1","n":1.50})", "2"}));
  EXPECT_EQ(envs->size(), 2u);
  reply = R"({"count":0})";
  envs = c.ListEnvelopes("t");
  ASSERT_TRUE(envs.has_value());
  EXPECT_TRUE(envs->empty());

  const std::pair<std::string, std::string> modes[] = {
      {R"({"crypto_mode":"e2e_mls","frozen":"x"})", "e2e_mls"},
      {R"({"crypto_mode":""})", "none"},
      {R"({"alias":"a"})", "none"},
      {R"({"crypto_mode":"other"})", "other"},
  };
  for (const auto& [soul, want] : modes) {
    SCOPED_TRACE(soul);
    reply = soul;
    auto got = c.CryptoMode("t");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
  // A soul whose first value runs past the 1 MiB cap is cut short.
  reply =
      R"({"crypto_mode":"none","pad":")" + std::string(1 << 20, 'p') + "\"}";
  auto got = c.CryptoMode("t");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "unexpected EOF");
}

TEST_F(ClientTest, FetchBodyCryptoModes) {
  std::string mode;
  TestHttpServer server([&](const Recorded& r) {
    Reply reply{200, "sealed-or-plain", {}};
    if (r.target.starts_with("/v1/messages/") && !mode.empty()) {
      reply.headers.push_back({"X-Quv-Crypto-Mode", mode});
    }
    return reply;
  });
  Client c = clientOf(server);
  struct Case {
    std::string mode;
    const char* mls_dir;
    std::string topic;
    std::string want;  // body, or error
    bool encrypted_topic_error;
  };
  const std::string no_key =
      "encrypted body (crypto_mode %s); this client has no key and will not "
      "print ciphertext";
  auto noKey = [&](std::string m) {
    std::string s = no_key;
    return s.replace(s.find("%s"), 2, m);
  };
  const Case cases[] = {
      {"", nullptr, "t", "sealed-or-plain", false},
      {"none", nullptr, "t", "sealed-or-plain", false},
      {"E2E_MLS", nullptr, "t", noKey("E2E_MLS"), false},
      {"weird", "/nonexistent", "t", noKey("weird"), false},
      {"e2e_mls", nullptr, "t_1", "", true},
      {"e2e_mls", nullptr, "", "", true},
      {"e2e_mls", "/nonexistent", "", noKey("e2e_mls"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode + "/" + k.topic);
    mode = k.mode;
    const quvtest::ScopedEnv mls_dir(
        "QUV_MLS_DIR",
        k.mls_dir ? std::optional<std::string_view>(k.mls_dir) : std::nullopt);
    const std::size_t before = server.requests().size();
    auto got = c.FetchBody("m_1", k.topic);
    EXPECT_EQ(server.requests().size(), before + 1);
    if (k.mode.empty() || k.mode == "none") {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, k.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    if (k.encrypted_topic_error) {
      const auto* e = got.error().As<EncryptedTopicError>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->TopicID, k.topic);
      EXPECT_EQ(e->CryptoMode, "e2e_mls");
    } else {
      EXPECT_EQ(got.error().message(), k.want);
    }
  }
}

TEST_F(ClientTest, Redirects) {
  TestHttpServer target(
      [](const Recorded&) { return json(R"({"id":"m_r"})"); });
  int hops = 0;
  std::string location;
  TestHttpServer origin([&](const Recorded& r) {
    if (r.target.starts_with("/loop")) {
      return Reply{307, "", {{"Location", "/loop" + std::to_string(++hops)}}};
    }
    if (r.target.starts_with("/v1/")) {
      return Reply{307, "", {{"Location", location}}};
    }
    return json(R"({"id":"m_same"})");
  });
  struct Case {
    std::string name;
    std::string location;
    bool https_only;
    std::string want_id;  // empty: the error below
    std::string error;
    std::optional<std::string> auth_at_target;  // where the call landed
    bool lands_on_target;
  };
  const std::string other = "http://localhost:" + std::to_string(target.port());
  const std::string sub =
      "http://api.127.0.0.1.nip:" + std::to_string(target.port());
  const Case cases[] = {
      {"same host keeps credentials", "/done", false, "m_same", "",
       "Bearer pub", false},
      {"other host drops credentials",
       other + "/x",
       false,
       "m_r",
       "",
       {},
       true},
      {"plain http refused",
       other + "/x",
       true,
       "",
       "refusing redirect to a non-https URL",
       {},
       true},
      {"too many redirects",
       "/loop",
       false,
       "",
       "stopped after 10 redirects",
       {},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    location = k.location;
    hops = 0;
    Client c = clientOf(origin);
    c.PublishToken = "pub";
    c.HTTP = HttpClient(HttpClientOptions{10, k.https_only});
    const std::size_t target_before = target.requests().size();
    auto got = c.Publish("t_1", "", "body", {});
    if (k.want_id.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().message().find(k.error), std::string::npos)
          << got.error().message();
      EXPECT_EQ(target.requests().size(), target_before);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, k.want_id);
    const Recorded last =
        k.lands_on_target ? target.requests().back() : origin.requests().back();
    EXPECT_EQ(last.method, "POST");  // 307 keeps the method and body
    EXPECT_EQ(last.body, "body");
    const std::string* auth = last.Header("Authorization");
    if (k.auth_at_target) {
      ASSERT_NE(auth, nullptr);
      EXPECT_EQ(*auth, *k.auth_at_target);
    } else {
      EXPECT_EQ(auth, nullptr);
    }
  }
  // The call's own answer and nine loop answers were followed; the tenth
  // loop answer, the eleventh redirect in a row, was refused.
  EXPECT_EQ(hops, 10);
}

}  // namespace
}  // namespace quv::mcp

namespace quv::mcp {
namespace {

// applyCommits against a scripted sidecar that logs "<subcommand> <input>"
// per run and refuses the input "refuse".
TEST_F(ClientTest, CommitSynchronisation) {
#ifdef _WIN32
  GTEST_SKIP() << "the scripted sidecar is a shell script";
#else
  const quvtest::TempDir temp("quv-commits-");
  const std::string root = temp.path();
  const std::string script = root + "/quv-mls";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nin=$(cat)\necho \"$1 $in\" >> \"" << root
      << "/log\"\n[ \"$in\" = refuse ] && exit 1\necho 1\n";
  }
  ::chmod(script.c_str(), 0755);
  std::ofstream(root + "/snapshot.bin") << "";
  const quvtest::ScopedEnv mls_dir("QUV_MLS_DIR", root);
  const quvtest::ScopedEnv mls_bin("QUV_MLS_BIN", script);

  Reply reply;
  TestHttpServer server([&](const Recorded&) { return reply; });
  Client c = clientOf(server);
  struct Case {
    std::string name;
    Reply reply;
    std::string want_log;
  };
  // "welcome" and "commit" in base64, cut by CR LF and LF.
  const std::string welcome = R"("d2Vs\r\nY29t\nZQ==")";
  const std::string commit = R"("Y29t\r\nbWl0")";
  const std::string refuse = R"("cmVmdXNl")";
  const Case cases[] = {
      {"welcome before commit",
       json(R"({"commits":[{"commit":)" + commit + R"(,"welcome":)" + welcome +
            "}]}"),
       "join-welcome welcome\napply commit\n"},
      {"bad welcome skipped",
       json(R"({"commits":[{"welcome":"!!","commit":)" + commit + "}]}"),
       "apply commit\n"},
      {"refusal does not stop the loop",
       json(R"({"commits":[{"commit":)" + refuse + R"(},{"commit":)" + commit +
            "}]}"),
       "apply refuse\napply commit\n"},
      {"empty members skipped",
       json(R"({"commits":[{"commit":"","welcome":null}]})"), ""},
      {"no commits", json(R"({"other":1})"), ""},
      {"refused answer",
       json(R"({"commits":[{"commit":)" + commit + "}]}", 500), ""},
      {"wrong member type",
       json(R"({"commits":[{"commit":)" + commit + R"(},{"commit":5}]})"), ""},
      {"over 8 MiB",
       json(R"({"commits":[{"commit":)" + commit + R"(}],"pad":")" +
            std::string(8 << 20, 'p') + "\"}"),
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::remove((root + "/log").c_str());
    reply = k.reply;
    c.applyCommits("t_1");
    std::ifstream log(root + "/log");
    std::stringstream got;
    got << log.rdbuf();
    EXPECT_EQ(got.str(), k.want_log);
    EXPECT_EQ(server.requests().back().target,
              "/v1/topics/t_1/commits?since=0");
  }
#endif
}

}  // namespace
}  // namespace quv::mcp

namespace quv::mcp {
namespace {

using namespace std::chrono_literals;
using testing::ServerOptions;

// A client whose transfers give up after `stall` without a byte.
Client clientWithStallLimit(const TestHttpServer& server,
                            std::chrono::milliseconds stall) {
  Client c;
  c.Base = server.url();
  HttpClientOptions options;
  options.stall_limit = stall;
  c.HTTP = HttpClient(options);
  return c;
}

TEST(JSONValueEndTest, FindsTheEndOfTheFirstValue) {
  struct Case {
    std::string body;
    std::size_t end;  // 0: the value is still open at the end of the body
  };
  const Case cases[] = {
      {R"({"id":"m_1"})", 12},
      {R"(  {"a":"}\"]{"} trailing)", 15},
      {R"([1,[2,{"x":"\\"}],[]] [)", 21},
      {R"("str\"ing" more)", 10},
      {"123 ", 3},
      {"null,", 4},
      {"<html>", 1},
      {R"({"a":[1,2)", 0},
      {R"("open \")", 0},
      {"", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    // Whole, and one byte at a time: the end must not depend on how the
    // bytes arrive.
    JSONValueEnd whole;
    auto got = whole.Feed(k.body);
    EXPECT_EQ(got.value_or(0), k.end);
    JSONValueEnd bytes;
    std::size_t end = 0;
    for (std::size_t i = 0; i < k.body.size() && end == 0; ++i) {
      if (auto e = bytes.Feed(k.body.substr(i, 1))) end = i + *e;
    }
    EXPECT_EQ(end, k.end);
  }
}

// Answers whose bodies never end: the calls that decode the first JSON value
// stop at its end; the rest is never waited for.
TEST_F(ClientTest, StreamedAnswersStopAtTheFirstValue) {
  const std::string endless =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n";
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  auto chunk = [](std::string_view data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
  };
  struct Case {
    std::string name;
    std::string raw;
    std::function<Result<std::string>(Client&)> call;
    std::string want;  // the result, or the start of the error
    bool error;
  };
  const auto publish = [](Client& c) { return c.Publish("t", "", "b", {}); };
  const auto envelopes = [](Client& c) -> Result<std::string> {
    QUV_ASSIGN_OR_RETURN(auto list, c.ListEnvelopes("t"));
    return std::to_string(list.size());
  };
  const auto mode = [](Client& c) { return c.CryptoMode("t"); };
  const Case cases[] = {
      {"publish, endless length", endless + "\r\n" + R"({"id":"m_1"})", publish,
       "m_1", false},
      {"publish, value split over chunks",
       chunked + "\r\n" + chunk(R"({"id":)") + chunk(R"("m_2"} tail)"), publish,
       "m_2", false},
      {"envelopes, unterminated chunks",
       chunked + "\r\n" + chunk(R"({"messages":[{"id":"a"}]})"), envelopes, "1",
       false},
      {"soul, unterminated chunks",
       chunked + "\r\n" + chunk(R"({"crypto_mode":"e2e_mls"})"), mode,
       "e2e_mls", false},
      {"not JSON", endless + "\r\n<html>", publish, "invalid character '<'",
       true},
      {"broken past the first check",
       endless + "\r\n" + R"({"pad":")" + std::string(70000, 'p') + R"(" x)",
       publish, "invalid character 'x'", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestHttpServer server([&](const Recorded&) {
      Reply r = Reply::Raw(k.raw);
      r.hang = true;
      return r;
    });
    // The stall limit only bounds a failure of this test.
    Client c = clientWithStallLimit(server, 20s);
    c.PublishToken = "pub";
    auto got = k.call(c);
    if (k.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with(k.want))
          << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, k.want);
    }
  }
}

// A transfer that moves no byte for the stall limit ends with the stall
// error, whatever stage it is in.
TEST_F(ClientTest, StalledTransfersEnd) {
  TestHttpServer silent([](const Recorded&) { return Reply{}; },
                        ServerOptions{.silent = true});
  TestHttpServer half([](const Recorded&) {
    Reply r = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a");
    r.hang = true;
    return r;
  });
  TestHttpServer mute_after_request([](const Recorded&) {
    Reply r = Reply::Raw("");
    r.hang = true;
    return r;
  });
  const std::string silent_https =
      "https://127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    std::string name;
    std::string base;
    std::string proxy;  // HTTPS_PROXY, when set
    std::function<Status(Client&)> call;
  };
  const auto soul = [](Client& c) -> Status {
    QUV_TRY(c.TopicSoul("t"));
    return {};
  };
  const auto big_post = [](Client& c) -> Status {
    QUV_TRY(c.Publish("t", "", std::string(64 << 20, 'b'), {}));
    return {};
  };
  const Case cases[] = {
      {"no answer", mute_after_request.url(), "", soul},
      {"body stops", half.url(), "", soul},
      {"TLS handshake", silent_https, "", soul},
      {"proxy CONNECT", "https://api.dev.quv.example", silent.url(), soul},
      {"request never read", silent.url(), "", big_post},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<quvtest::ScopedEnv> proxy;
    if (!k.proxy.empty()) proxy.emplace("HTTPS_PROXY", k.proxy);
    Client c;
    c.Base = k.base;
    c.PublishToken = "pub";
    HttpClientOptions options;
    options.stall_limit = 1500ms;
    c.HTTP = HttpClient(options);
    const auto start = std::chrono::steady_clock::now();
    Status st = k.call(c);
    const auto took = std::chrono::steady_clock::now() - start;
    proxy.reset();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(
        st.error().message().ends_with(": no data from the service for 1500ms"))
        << st.error().message();
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 60s);
  }
  // A deadline that the caller set still reads as such.
  HttpClient http;
  HttpRequest req;
  req.url = silent.url() + "/x";
  req.timeout = 300ms;
  auto got = http.Do(req);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().ends_with("deadline exceeded"))
      << got.error().message();
}

// A proxy setting that libcurl cannot use, or a proxy that refuses, shows
// in the error without its user name or password, whichever variable
// holds it.
TEST_F(ClientTest, ProxyCredentialsNeverInAnError) {
  const char* const settings[] = {
      "htp://alice:PXPW01@127.0.0.1:8080",
      "foo://alice:PXPW01@127.0.0.1:8080",
      "http://alice:PXPW01@127.0.0.1:99999",
      "http://alice:PXPW01@127.0.0.1 .1:8080",
      "http://alice:PXPW01@[::1:8080",
      "http://alice:PX@PW01@127.0.0.1:1",
      "alice:PXPW01@127.0.0.1:1",
      "socks5://alice:PXPW01@127.0.0.1:1",
      "http://alice:PXPW01@127.0.0.1:1",
  };
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    for (const char* setting : settings) {
      SCOPED_TRACE(std::string(variable) + "=" + setting);
      std::vector<std::unique_ptr<quvtest::ScopedEnv>> env;
      for (const char* name :
           {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        env.push_back(std::make_unique<quvtest::ScopedEnv>(
            name, std::string_view(name) == variable
                      ? std::optional<std::string_view>(setting)
                      : std::nullopt));
      }
      env.push_back(std::make_unique<quvtest::ScopedEnv>("NO_PROXY", ""));
      Client c;
      c.Base = "https://api.dev.quv.example";
      auto got = c.TopicSoul("t_1");
      ASSERT_FALSE(got.has_value());
      const std::string& text = got.error().message();
      EXPECT_TRUE(text.starts_with(
          "Get \"https://api.dev.quv.example/v1/topics/t_1/soul\": "))
          << text;
      EXPECT_EQ(text.find("PXPW01"), std::string::npos) << text;
      EXPECT_EQ(text.find("PW01"), std::string::npos) << text;
      EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    }
  }
}

// An allocation that fails while an answer is kept must not unwind through
// libcurl: the request fails with a clear error, and the client stays
// usable.
TEST_F(ClientTest, KeepingTheAnswerFails) {
  TestHttpServer server([](const Recorded& r) {
    if (r.target == "/fine") return json("{\"ok\":true}");
    return Reply{200, "{\"boom\":1}", {{"X-Boom", "1"}}};
  });
  struct Case {
    const char* name;
    void (*hook)(std::string_view);
    const char* want;
  };
  const Case cases[] = {
      {"body",
       [](std::string_view b) {
         if (b.starts_with("{\"boom")) throw std::bad_alloc();
       },
       "out of memory while reading the answer"},
      {"header",
       [](std::string_view b) {
         if (b.starts_with("X-Boom")) throw std::bad_alloc();
       },
       "out of memory while reading the answer"},
      {"another exception",
       [](std::string_view b) {
         if (b.starts_with("{\"boom")) throw std::runtime_error("x");
       },
       "failed while reading the answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.on_receive = c.hook;
    HttpClient http(options);
    HttpRequest req;
    req.url = server.url() + "/boom";
    std::optional<Result<HttpResponse>> got;
    EXPECT_NO_THROW(got = http.Do(req));
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().message(),
              "Get \"" + req.url + "\": " + std::string(c.want));
    req.url = server.url() + "/fine";
    auto next = http.Do(req);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->body, "{\"ok\":true}");
  }
}

TEST_F(ClientTest, ResponseHeaders) {
  std::string raw;
  TestHttpServer server([&](const Recorded&) { return Reply::Raw(raw); });
  Client c = clientOf(server);
  c.PublishToken = "pub";
  auto answer = [](std::string status, std::string headers, std::string body) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
  };
  std::string many_empty;
  for (int i = 0; i < 55000; ++i) many_empty += "X:\r\n";
  struct Case {
    std::string name;
    std::string raw;
    std::string want;  // the body, or the error
    bool error;
  };
  const Case cases[] = {
      {"empty crypto mode is plain",
       answer("200 OK", "X-Quv-Crypto-Mode:\r\n", "plain"), "plain", false},
      {"padded value is trimmed",
       answer("200 OK", "X-Quv-Crypto-Mode: \t none \t\r\n", "plain"), "plain",
       false},
      {"agreeing duplicates",
       answer("200 OK",
              "X-Quv-Crypto-Mode: none\r\nx-quv-crypto-mode: none\r\n",
              "plain"),
       "plain", false},
      {"disagreeing duplicates",
       answer("200 OK",
              "X-Quv-Crypto-Mode: none\r\nX-Quv-Crypto-Mode: e2e_mls\r\n",
              "sealed"),
       "conflicting X-Quv-Crypto-Mode headers in the answer", true},
      {"an interim answer's headers do not count",
       "HTTP/1.1 100 Continue\r\nX-Quv-Crypto-Mode: e2e_mls\r\n\r\n" +
           answer("200 OK", "", "plain"),
       "plain", false},
      {"empty location is an unfollowed redirect",
       answer("302 Found", "Location:\r\n", ""), "quv api 302", true},
      {"55,000 empty headers", answer("200 OK", many_empty, "plain"), "plain",
       false},
      {"headers over the cap",
       answer("200 OK", many_empty + many_empty, "plain"),
       "response headers larger than 256 KiB", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    raw = k.raw;
    const auto start = std::chrono::steady_clock::now();
    auto got = c.FetchBody("m_1", "t");
    // Reading headers is linear: a generous bound, far below what a
    // quadratic scan of these replies takes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    if (k.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().ends_with(k.want))
          << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, k.want);
    }
  }
}

// Bytes the service sends unasked after an answer are never taken for the
// answer to the next request.
TEST_F(ClientTest, UnaskedAnswerIsNotTheNextAnswer) {
  const std::string fake =
      "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"id\":\"fake\"}";
  for (auto delay : {0ms, 200ms}) {
    SCOPED_TRACE(delay.count());
    TestHttpServer server([&](const Recorded& r) {
      Reply reply = json(R"({"id":"m_real"})");
      if (r.target.ends_with("/soul")) {
        reply = json(R"({"crypto_mode":"none"})");
        reply.then = fake;
        reply.then_delay = delay;
      }
      reply.keep_alive = true;
      return reply;
    });
    Client c = clientWithStallLimit(server, 20s);
    c.PublishToken = "pub";
    auto mode = c.CryptoMode("t_1");
    ASSERT_TRUE(mode.has_value()) << mode.error().message();
    std::this_thread::sleep_for(delay + 100ms);
    auto id = c.Publish("t_1", "", "b", {});
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(*id, "m_real");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests().back().method, "POST");
  }
  // A clean exchange leaves its connection for the next request.
  TestHttpServer server([](const Recorded&) {
    Reply r = json(R"({"id":"m"})");
    r.keep_alive = true;
    return r;
  });
  Client c = clientWithStallLimit(server, 20s);
  c.PublishToken = "pub";
  ASSERT_TRUE(c.Publish("t", "", "b", {}).has_value());
  ASSERT_TRUE(c.Publish("t", "", "b", {}).has_value());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ClientTest, PublishRedirects) {
  TestHttpServer other([](const Recorded&) { return json(R"({"id":"m_o"})"); });
  std::string location;
  int status = 0;
  TestHttpServer origin([&](const Recorded& r) {
    if (r.target.starts_with("/v1/")) {
      return Reply{status, "", {{"Location", location}}};
    }
    return json(R"({"id":"m_get"})");
  });
  const std::string other_url =
      "http://localhost:" + std::to_string(other.port());
  const PublishMeta meta{"secret title", "idem", "run", "https://r"};
  // A redirect that turns the POST into a GET is not followed.
  for (int s : {301, 302, 303}) {
    SCOPED_TRACE(s);
    status = s;
    location = "/elsewhere";
    Client c = clientOf(origin);
    c.PublishToken = "pub";
    c.HTTP = HttpClient(HttpClientOptions{10, false});
    auto got = c.Publish("t_1", "", "body", meta);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "quv api " + std::to_string(s));
    EXPECT_EQ(origin.requests().back().method, "POST");
  }
  // To another host, only what describes the body goes along.
  status = 307;
  location = other_url + "/x";
  Client c = clientOf(origin);
  c.PublishToken = "pub";
  c.HTTP = HttpClient(HttpClientOptions{10, false});
  auto got = c.PublishMLS("t_1", 3, "ct", meta);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "m_o");
  const Recorded r = other.requests().back();
  EXPECT_EQ(r.body, "ct");
  for (const char* gone :
       {"Authorization", "X-Quv-Title", "X-Quv-Run-Id", "X-Quv-Return-Url"}) {
    EXPECT_EQ(r.Header(gone), nullptr) << gone;
  }
  for (const char* kept : {"X-Quv-Body-Type", "X-Quv-Epoch",
                           "X-Quv-Cipher-Suite", "Idempotency-Key"}) {
    EXPECT_NE(r.Header(kept), nullptr) << kept;
  }
}

TEST_F(ClientTest, LongIdsAreRefusedBeforeSending) {
  TestHttpServer server([](const Recorded&) { return json(R"({"id":"m"})"); });
  Client c = clientOf(server);
  c.PublishToken = "pub";
  c.SessionToken = "sess";
  const std::string long_topic(8193, 't');
  const std::string long_message(2731, '/');  // 8,193 bytes once escaped
  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string error;
  };
  const Case cases[] = {
      {"publish",
       [&]() -> Status {
         QUV_TRY(c.Publish(long_topic, "", "b", {}));
         return {};
       },
       "topic id is longer than 8 KiB once escaped"},
      {"envelopes",
       [&]() -> Status {
         QUV_TRY(c.ListEnvelopes(long_topic));
         return {};
       },
       "topic id is longer than 8 KiB once escaped"},
      {"soul",
       [&]() -> Status {
         QUV_TRY(c.TopicSoul(long_topic));
         return {};
       },
       "topic id is longer than 8 KiB once escaped"},
      {"crypto mode change",
       [&]() -> Status {
         QUV_TRY(c.SetCryptoMode(long_topic, "none"));
         return {};
       },
       "topic id is longer than 8 KiB once escaped"},
      {"body",
       [&]() -> Status {
         QUV_TRY(c.FetchBody(long_message, "t"));
         return {};
       },
       "message id is longer than 8 KiB once escaped"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Status st = k.call();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), k.error);
  }
  c.applyCommits(long_topic);
  EXPECT_TRUE(server.requests().empty());
  // At the limit, the request goes out.
  ASSERT_TRUE(c.TopicSoul(std::string(8192, 't')).has_value());
  ASSERT_TRUE(c.FetchBody(std::string(2730, '/'), "t").has_value());
}

TEST_F(ClientTest, ServiceTextsNeverEchoCredentials) {
  std::string error;
  std::string mode;
  TestHttpServer server([&](const Recorded& r) {
    if (r.target.starts_with("/v1/messages/")) {
      return Reply{200, "x", {{"X-Quv-Crypto-Mode", mode}}};
    }
    std::string body = R"({"error":)";
    AppendJSONString(body, error);
    return json(body + "}", 403);
  });
  Client c = clientOf(server);
  c.PublishToken = "tk_PUB";
  c.ReadToken = "tk_READ";
  c.SessionToken = "tk_SESSION";
  c.TopicKeys = std::map<std::string, std::string>{{"t_2", "tk_TOPIC"}};
  error = "bad token tk_PUB; also tk_SESSION, tk_READ and tk_TOPICtk_PUB";
  auto got = c.Publish("t_1", "", "b", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "quv api 403: bad token [redacted]; also [redacted], [redacted] "
            "and [redacted][redacted]");
  EXPECT_EQ(got.error().As<APIError>()->Code.find("tk_"), std::string::npos);
  mode = "tk_READ";
  auto body = c.FetchBody("m", "t_1");
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message().find("tk_"), std::string::npos)
      << body.error().message();
}

}  // namespace
}  // namespace quv::mcp
