/*
 * Tests Auth's sign-in calls (device login polling, magic-link request and consumption, Whoami and
 * Logout) and MagicTokenFromInput against a local HTTP service. Each test builds a fresh
 * FakeService, queues replies per path with add, runs one Auth call, then compares the outcome
 * text, the waits recorded by the fake clock and the requests the server saw through requestsTo.
 * The clock moves only when Auth sleeps, so interval and expiry rules are checked in whole seconds
 * without real waiting. Table-driven tests give each case its own fake under SCOPED_TRACE, so no
 * queue or recorded request leaks between cases.
 */
#include "internal/mcp/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/mcp/test_http_server.h"

namespace quv::mcp {
namespace {

using std::chrono::seconds;
using testing::Recorded;
using testing::Reply;
using testing::TestHttpServer;

// Builds a canned reply; headers default to none and are only needed for the redirect cases of
// Logout.
Reply answer(int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Reply{status, std::move(body), std::move(headers)};
}

// A local plain-HTTP service answering per path from queues (the last
// answer of a queue repeats), and an Auth against it on a fake clock whose
// sleeps return at once and are recorded in seconds.
class FakeService {
 public:
  // The constructor body runs after every member exists, so server_ already has its URL and the
  // queues and clock it reads are in place before Auth is pointed at it.
  FakeService() : server_([this](const Recorded& r) { return next(r); }) {
    auth.Base = server_.url();
    // Everything Auth prints is appended to prompt, so the device-login text can be compared
    // exactly.
    auth.Out = [this](std::string_view s) { prompt += s; };
    auth.NowFn = [this] { return clock_; };
    auth.SleepFn = [this](const Context&, std::chrono::nanoseconds d) {
      // duration_cast truncates toward zero, so a wait is recorded in whole seconds; every
      // interval the cases use is a whole number of seconds.
      waits.push_back(std::chrono::duration_cast<seconds>(d).count());
      // Advancing the fake clock by the requested wait is what lets an expires_in deadline pass,
      // for example three waits of 5 reach 15 and pass a deadline of 12.
      clock_ += d;
      // An empty Status is success, so the sleep never interrupts polling on its own; only a
      // replaced SleepFn, as in the cancellation test, can stop it.
      return Status();
    };
  }

  // add and next share queues_ under mu_, so replies may be queued while the server is answering.
  void add(const std::string& path, Reply reply) {
    std::lock_guard lock(mu_);
    queues_[path].push_back(std::move(reply));
  }

  // Matches the request target exactly and returns copies in the order the server recorded them.
  std::vector<Recorded> requestsTo(const std::string& target) const {
    std::vector<Recorded> out;
    for (auto& r : server_.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }

  Auth auth;
  std::string prompt;
  std::vector<int64_t> waits;

 private:
  Reply next(const Recorded& r) {
    std::lock_guard lock(mu_);
    // operator[] creates an empty queue for a path nothing was queued for, which then answers 404
    // not_found.
    auto& q = queues_[r.target];
    if (q.empty()) return answer(404, R"({"error":"not_found"})");
    Reply out = q.front();
    // The last reply is never popped, so one queued kPending answers every later poll, and a path
    // is answered as long as the test runs.
    if (q.size() > 1) q.pop_front();
    return out;
  }

  std::mutex mu_;
  std::map<std::string, std::deque<Reply>> queues_;
  std::chrono::steady_clock::time_point clock_{};
  TestHttpServer server_;  // last: stops before the queues go
};

// The outcome as one text: "session=S account=A", "ok", or the error.
std::string outcome(const Result<SignIn>& r) {
  // Failures collapse to the error message, so table cases can expect texts such as "quv auth:
  // expired_token".
  if (!r) return r.error().message();
  return "session=" + std::string(r->Session.view()) +
         " account=" + r->AccountID;
}

// Status overload for calls without a value, such as RequestMagicLink and Logout.
std::string outcome(const Status& r) { return r ? "ok" : r.error().message(); }

// The two device-flow paths: the code is requested once at kCode, then kToken is polled.
const char* const kCode = "/v1/auth/device/code";
const char* const kToken = "/v1/auth/device/token";

// A well-formed code answer with fixed device and user codes; only interval and expires_in vary,
// and an expires_in of 0 means no deadline in these cases.
std::string codeAnswer(int interval, int expires_in) {
  return R"({"device_code":"dc_1","user_code":"WXYZ-1234",)"
         R"("verification_uri":"https://quv.example/device",)"
         R"("verification_uri_complete":"https://quv.example/device?c=1",)"
         R"("expires_in":)" +
         std::to_string(expires_in) + R"(,"interval":)" +
         std::to_string(interval) + "}";
}

// Pending and slow_down come as 400 with a service code; kDone is the outcome text kSignedIn
// produces.
const Reply kPending = answer(400, R"({"error":"authorization_pending"})");
const Reply kSlowDown = answer(400, R"({"error":"slow_down"})");
const Reply kSignedIn =
    answer(200, R"({"session":"sess_9","account_id":"acct_9"})");
const std::string kDone = "session=sess_9 account=acct_9";

// One device-login scenario: the code reply, the poll replies in order, the waits Auth must
// request and the final outcome text.
struct DeviceCase {
  const char* name;
  Reply code;
  std::vector<Reply> polls;    // the last one repeats
  std::vector<int64_t> waits;  // seconds, in order
  std::string outcome;
};

TEST(DeviceLogin, PollsUntilAnOutcome) {
  // Together the cases pin down the interval rule: 0 or negative becomes 5, above 60 becomes 60,
  // and 1 stays 1. slow_down adds 5 for the rest of the login, still capped at 60 (58 + 5 gives
  // 60). A 429 waits max(30, interval) once and then returns to the interval (5, 30, 5 but 45,
  // 45). A service code that breaks the code rule, or a 200 without a session, gives
  // request_failed. A failed code request makes no poll at all.
  const DeviceCase cases[] = {
      {"interval 0 becomes 5",
       answer(200, codeAnswer(0, 600)),
       {kPending, kSignedIn},
       {5, 5},
       kDone},
      {"interval 90 becomes 60",
       answer(200, codeAnswer(90, 600)),
       {kSignedIn},
       {60},
       kDone},
      {"negative interval becomes 5",
       answer(200, codeAnswer(-3, 600)),
       {kSignedIn},
       {5},
       kDone},
      {"slow_down at 58 caps at 60",
       answer(200, codeAnswer(58, 0)),
       {kSlowDown, kPending, kSignedIn},
       {58, 60, 60},
       kDone},
      {"slow_down adds 5 for good",
       answer(200, codeAnswer(5, 0)),
       {kSlowDown, kPending, kSignedIn},
       {5, 10, 10},
       kDone},
      {"429 waits 30 once",
       answer(200, codeAnswer(5, 0)),
       {answer(429, ""), kPending, kSignedIn},
       {5, 30, 5},
       kDone},
      {"429 keeps a longer interval",
       answer(200, codeAnswer(45, 0)),
       {answer(429, ""), kSignedIn},
       {45, 45},
       kDone},
      {"pending with status 200",
       answer(200, codeAnswer(1, 0)),
       {answer(200, R"({"error":"authorization_pending"})"), kSignedIn},
       {1, 1},
       kDone},
      {"200 without a session",
       answer(200, codeAnswer(1, 0)),
       {answer(200, "{}")},
       {1},
       "quv auth: request_failed"},
      {"account id may be missing",
       answer(200, codeAnswer(1, 0)),
       {answer(200, R"({"session":"sess_9"})")},
       {1},
       "session=sess_9 account="},
      {"expires_in 0 has no deadline",
       answer(200, codeAnswer(60, 0)),
       {kPending, kPending, kPending, kPending, kSignedIn},
       {60, 60, 60, 60, 60},
       kDone},
      {"a huge lifetime is no overflow",
       answer(200, R"({"device_code":"d","interval":1,)"
                   R"("expires_in":9223372036854775807})"),
       {kPending, kSignedIn},
       {1, 1},
       kDone},
      {"expiry ends polling",
       answer(200, codeAnswer(5, 12)),
       {kPending},
       {5, 5, 5},
       "quv auth: expired_token"},
      {"refusal by the service",
       answer(200, codeAnswer(1, 0)),
       {answer(400, R"({"error":"access_denied"})")},
       {1},
       "quv auth: access_denied"},
      {"refusal with a bad code",
       answer(200, codeAnswer(1, 0)),
       {answer(403, R"({"error":"Access-Denied"})")},
       {1},
       "quv auth: request_failed"},
      {"code request rate limited",
       answer(429, R"({"error":"busy"})"),
       {},
       {},
       "quv auth: rate_limited"},
      {"code request refused",
       answer(400, R"({"error":"invalid_client"})"),
       {},
       {},
       "quv auth: invalid_client"},
      {"code answer without a device code",
       answer(200, R"({"user_code":"X","interval":1})"),
       {},
       {},
       "quv auth: request_failed"},
  };
  // A fresh fake per case keeps queues, waits and recorded requests from leaking into the next
  // case.
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake;
    fake.add(kCode, c.code);
    for (const Reply& p : c.polls) fake.add(kToken, p);
    EXPECT_EQ(outcome(fake.auth.DeviceLogin(Context())), c.outcome);
    EXPECT_EQ(fake.waits, c.waits);
    // One poll after each wait but the one that ran past the deadline.
    std::size_t polls = c.waits.size();
    // With interval 5 and expires_in 12, the waits bring the clock to 5, 10 and 15; only the first
    // two are followed by a poll, so 3 waits give 2 polls.
    if (c.outcome == "quv auth: expired_token") --polls;
    EXPECT_EQ(fake.requestsTo(kToken).size(), polls);
  }
}

// The prompt uses verification_uri_complete when the answer has it and falls back to
// verification_uri; the start and the poll are checked as exact JSON bodies.
TEST(DeviceLogin, PromptsAndPostsTheDeviceCode) {
  FakeService fake;
  fake.add(kCode, answer(200, codeAnswer(1, 600)));
  fake.add(kToken, kSignedIn);
  ASSERT_EQ(outcome(fake.auth.DeviceLogin(Context())), kDone);
  EXPECT_EQ(fake.prompt,
            "Open https://quv.example/device?c=1\n"
            "and confirm the code WXYZ-1234\n");
  const auto start = fake.requestsTo(kCode);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].method, "POST");
  EXPECT_EQ(start[0].body, R"({"client":"quv-mcp"})");
  const auto polls = fake.requestsTo(kToken);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].body, R"({"device_code":"dc_1"})");

  FakeService plain;
  plain.add(kCode, answer(200, R"({"device_code":"d","user_code":"U",)"
                               R"("verification_uri":"https://v.example"})"));
  plain.add(kToken, kSignedIn);
  ASSERT_EQ(outcome(plain.auth.DeviceLogin(Context())), kDone);
  EXPECT_EQ(plain.prompt, "Open https://v.example\nand confirm the code U\n");

  // Escape sequences from the service never reach the terminal.
  FakeService hostile;
  // Control characters in the user code and the verification URI, both the ESC and BEL in the low
  // range and the single-byte one above 0x7f, come out as U+FFFD, while the printable text around
  // them stays.
  hostile.add(kCode,
              answer(200, R"({"device_code":"d","user_code":"\u001b[2J",)"
                          R"("verification_uri":"https://v\u009b1m\u0007"})"));
  hostile.add(kToken, kSignedIn);
  ASSERT_EQ(outcome(hostile.auth.DeviceLogin(Context())), kDone);
  EXPECT_EQ(hostile.prompt,
            "Open https://v\uFFFD1m\uFFFD\nand confirm the code \uFFFD[2J\n");
}

// The wait before each poll counts up; the third wait sets the flag, so two polls go out and the
// third never does.
TEST(DeviceLogin, StopsAtACancelledWait) {
  FakeService fake;
  fake.add(kCode, answer(200, codeAnswer(5, 0)));
  fake.add(kToken, kPending);
  std::atomic<bool> cancel{false};
  int waits = 0;
  fake.auth.SleepFn = [&](const Context& ctx, std::chrono::nanoseconds) {
    if (++waits == 3) cancel = true;
    // A zero-length Sleep still reports the cancellation, which is how this SleepFn turns the flag
    // into the result of DeviceLogin.
    return ctx.Sleep(std::chrono::nanoseconds(0));
  };
  auto r = fake.auth.DeviceLogin(Context(&cancel));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsCancellation(r.error())) << r.error().message();
  EXPECT_EQ(fake.requestsTo(kToken).size(), 2u);
}

// A context cancelled before the call ends Whoami with a cancellation error before any request is
// sent.
TEST(Auth, CancelledContextSendsNothing) {
  FakeService fake;
  std::atomic<bool> cancel{true};
  auto r = fake.auth.Whoami(Context(&cancel), "sess");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsCancellation(r.error())) << r.error().message();
  EXPECT_TRUE(fake.requestsTo("/v1/me").empty());
}

TEST(Context, SleepEndsAtCancellation) {
  std::atomic<bool> cancel{false};
  const Context ctx(&cancel);
  // An uncancelled short sleep succeeds, showing that success means the full wait elapsed.
  EXPECT_TRUE(ctx.Sleep(std::chrono::milliseconds(1)).has_value());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
  });
  // Far longer than any test may run: only the cancellation ends it.
  const Status slept = ctx.Sleep(std::chrono::hours(1));
  // Joined before the assertions, so the thread never outlives the flag it writes.
  canceller.join();
  ASSERT_FALSE(slept.has_value());
  // The error must be ErrCanceled itself, not merely some failure.
  EXPECT_TRUE(slept.error().Is(ErrCanceled()));
}

struct StatusCase {
  const char* name;
  Reply reply;
  std::string outcome;
};

// The code rule: a service code counts only when it is 1 to 64 bytes of lower-case ASCII letters,
// digits and underscore; anything else, including a missing code, a non-text code or a non-JSON
// body, becomes request_failed. Any 2xx is success, the member name "error" matches regardless of
// case, and for this call a 429 is rate_limited whatever its body says.
TEST(Auth, RefusalsFollowTheCodeRule) {
  // Exactly at the 64-byte limit; the next case adds one byte to go over it.
  const std::string k64(64, 'a');
  const StatusCase cases[] = {
      {"success", answer(200, "{}"), "ok"},
      {"any 2xx", answer(204, ""), "ok"},
      {"service code", answer(400, R"({"error":"invalid_email"})"),
       "quv auth: invalid_email"},
      {"digits and underscore", answer(400, R"({"error":"e_42"})"),
       "quv auth: e_42"},
      {"64 bytes", answer(400, R"({"error":")" + k64 + R"("})"),
       "quv auth: " + k64},
      {"65 bytes", answer(400, R"({"error":")" + k64 + R"(a"})"),
       "quv auth: request_failed"},
      {"upper case", answer(400, R"({"error":"Invalid"})"),
       "quv auth: request_failed"},
      {"hyphen", answer(400, R"({"error":"bad-email"})"),
       "quv auth: request_failed"},
      {"non-ASCII letter", answer(400, R"({"error":"caf\u00e9"})"),
       "quv auth: request_failed"},
      {"empty code", answer(400, R"({"error":""})"),
       "quv auth: request_failed"},
      {"no code", answer(500, "{}"), "quv auth: request_failed"},
      {"code not a text", answer(400, R"({"error":7})"),
       "quv auth: request_failed"},
      {"not JSON", answer(502, "<html>bad gateway</html>"),
       "quv auth: request_failed"},
      {"member name in another case", answer(400, R"({"ERROR":"nope"})"),
       "quv auth: nope"},
      {"rate limited", answer(429, R"({"error":"too_many"})"),
       "quv auth: rate_limited"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake;
    fake.add("/v1/auth/magic-link", c.reply);
    EXPECT_EQ(outcome(fake.auth.RequestMagicLink(Context(), "a@example.com")),
              c.outcome);
    const auto sent = fake.requestsTo("/v1/auth/magic-link");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"email":"a@example.com"})");
  }
}

// Every call sends the same User-Agent and Accept; only the magic-link request carries a JSON body
// and Content-Type, and only the session calls carry a bearer Authorization.
TEST(Auth, SendsTheCommonHeaders) {
  FakeService fake;
  fake.add("/v1/auth/magic-link", answer(200, "{}"));
  fake.add("/v1/me", answer(200, "{}"));
  fake.add("/logout", answer(200, ""));
  ASSERT_TRUE(fake.auth.RequestMagicLink(Context(), "a@example.com"));
  ASSERT_TRUE(fake.auth.Whoami(Context(), "sess_1"));
  ASSERT_TRUE(fake.auth.Logout(Context(), "sess_2"));

  const Recorded link = fake.requestsTo("/v1/auth/magic-link").at(0);
  const Recorded me = fake.requestsTo("/v1/me").at(0);
  const Recorded out = fake.requestsTo("/logout").at(0);
  for (const Recorded* r : {&link, &me, &out}) {
    SCOPED_TRACE(r->target);
    ASSERT_NE(r->Header("User-Agent"), nullptr);
    EXPECT_EQ(*r->Header("User-Agent"), "quv-mcp/0.4.1");
    ASSERT_NE(r->Header("Accept"), nullptr);
    EXPECT_EQ(*r->Header("Accept"), "application/json");
  }
  ASSERT_NE(link.Header("Content-Type"), nullptr);
  EXPECT_EQ(*link.Header("Content-Type"), "application/json");
  // The magic-link request is made before sign-in, so it must carry no Authorization at all.
  EXPECT_EQ(link.Header("Authorization"), nullptr);

  EXPECT_EQ(me.method, "GET");
  EXPECT_EQ(me.Header("Content-Type"), nullptr);
  ASSERT_NE(me.Header("Authorization"), nullptr);
  EXPECT_EQ(*me.Header("Authorization"), "Bearer sess_1");

  EXPECT_EQ(out.method, "POST");
  // Logout is a POST with an empty body, hence no Content-Type.
  EXPECT_EQ(out.Header("Content-Type"), nullptr);
  EXPECT_TRUE(out.body.empty());
  ASSERT_NE(out.Header("Authorization"), nullptr);
  EXPECT_EQ(*out.Header("Authorization"), "Bearer sess_2");
}

// Whoami treats a 2xx answer leniently: missing members or a non-JSON body give empty fields, not
// an error. Unlike the magic-link request, a 429 here uses its service code when valid and
// otherwise becomes request_failed, never rate_limited.
TEST(Auth, Whoami) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // "account|email" or the error
  };
  const Case cases[] = {
      {"identity", answer(200, R"({"account_id":"a1","email":"e@x"})"),
       "a1|e@x"},
      {"members missing", answer(200, "{}"), "|"},
      {"not JSON", answer(200, "nope"), "|"},
      {"unauthorized", answer(401, R"({"error":"unauthorized"})"),
       "quv auth: unauthorized"},
      {"429 without a code", answer(429, ""), "quv auth: request_failed"},
      {"429 with a code", answer(429, R"({"error":"slow"})"), "quv auth: slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake;
    fake.add("/v1/me", c.reply);
    auto who = fake.auth.Whoami(Context(), "sess");
    EXPECT_EQ(who ? who->AccountID + "|" + who->Email : who.error().message(),
              c.want);
  }
}

// Every queued /signed-out answer is a 500, so following the Location header would show up as a
// recorded request; any 3xx counts as a successful logout on its own.
TEST(Auth, LogoutTakesNoRedirect) {
  const StatusCase cases[] = {
      {"confirmed", answer(200, ""), "ok"},
      {"redirect", answer(302, "", {{"Location", "/signed-out"}}), "ok"},
      {"permanent redirect", answer(308, "", {{"Location", "/signed-out"}}),
       "ok"},
      {"unknown session", answer(401, R"({"error":"invalid_session"})"),
       "quv auth: invalid_session"},
      {"429 is no special case", answer(429, ""), "quv auth: request_failed"},
      {"server error", answer(500, ""), "quv auth: request_failed"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake;
    fake.add("/logout", c.reply);
    fake.add("/signed-out", answer(500, ""));
    EXPECT_EQ(outcome(fake.auth.Logout(Context(), "sess")), c.outcome);
    EXPECT_TRUE(fake.requestsTo("/signed-out").empty());
  }
}

// After consuming the token, the session is used at once to look up the account. A failed lookup
// still signs in, with an empty account id. An answer over 64 KiB (70000 bytes of padding) is
// rejected even though it holds a session.
TEST(Auth, ConsumeMagicLink) {
  const std::string kConsume = "/v1/auth/magic-link/consume";
  struct Case {
    const char* name;
    Reply consume;
    Reply me;
    std::string outcome;
  };
  const Case cases[] = {
      {"signed in", answer(200, R"({"session":"s1"})"),
       answer(200, R"({"account_id":"a1"})"), "session=s1 account=a1"},
      {"identity lookup fails", answer(200, R"({"session":"s1"})"),
       answer(500, ""), "session=s1 account="},
      {"used token", answer(400, R"({"error":"invalid_token"})"),
       answer(200, "{}"), "quv auth: invalid_token"},
      {"no session", answer(200, "{}"), answer(200, "{}"),
       "quv auth: request_failed"},
      {"rate limited", answer(429, ""), answer(200, "{}"),
       "quv auth: rate_limited"},
      {"answer over 64 KiB",
       answer(200,
              R"({"session":"s1","pad":")" + std::string(70000, 'x') + R"("})"),
       answer(200, "{}"), "quv auth: request_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake;
    fake.add(kConsume, c.consume);
    fake.add("/v1/me", c.me);
    EXPECT_EQ(outcome(fake.auth.ConsumeMagicLink(Context(), "tok_1")),
              c.outcome);
    const auto sent = fake.requestsTo(kConsume);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"token":"tok_1"})");
    // There is no /v1/me request when consuming fails, so this loop only checks calls made with
    // the new session.
    for (const Recorded& r : fake.requestsTo("/v1/me")) {
      ASSERT_NE(r.Header("Authorization"), nullptr);
      EXPECT_EQ(*r.Header("Authorization"), "Bearer s1");
    }
  }
}

// Input without the text "token=" is returned trimmed, which is why "Token=tok" comes back whole.
// Otherwise the first "token" query parameter wins after "+" and percent decoding and trimming,
// and pairs with ";" or bad escapes are skipped. Text that is no URL gives "": a control character
// such as the tab, a non-digit port, a bad escape in the path, or a leading colon. So does a URL
// whose only token sits in the fragment or outside any query.
TEST(MagicTokenFromInput, FindsTheToken) {
  const struct {
    const char* input;
    const char* token;
  } cases[] = {
      {"  tok_abc \r\n", "tok_abc"},
      {"https://quv.example/auth/magic?token=tok_abc\n", "tok_abc"},
      {"https://quv.example/m?x=1&token=a%2Bb+c&token=second", "a+b c"},
      {"https://quv.example/m?token=%20tok%20", "tok"},
      {"https://quv.example/m?token=", ""},
      {"https://quv.example/m?other=1#token=tok", ""},
      {"https://quv.example/m?a;b&token=tok", "tok"},
      {"https://quv.example/m?token=%zz&token=tok", "tok"},
      {"?token=tok", "tok"},
      {"quv.example/auth/magic/token=tok", ""},
      {"token=tok", ""},
      {"https://quv.example:https/m?token=tok", ""},
      {"https://quv.example/m%zz?token=tok", ""},
      {":quv?token=tok", ""},
      {"a:b/c?token=tok", "tok"},
      {"https://quv.example/m?token=a\tb", ""},
      {"Token=tok", "Token=tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MagicTokenFromInput(c.input), c.token);
  }
}

}  // namespace
}  // namespace quv::mcp
