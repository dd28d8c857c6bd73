#include "internal/mcp/auth.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "internal/base/text.h"
#include "internal/base/version.h"
#include "internal/mcp/service_json.h"

namespace quv::mcp {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kDefaultInterval = 5;
constexpr int64_t kMaxInterval = 60;
constexpr int64_t kSlowDownStep = 5;
constexpr int64_t kRateLimitedWait = 30;
// Lifetimes beyond this are treated as this long, so that the deadline
// cannot overflow the clock.
constexpr int64_t kMaxLifetime = int64_t{100} * 365 * 24 * 3600;

Error authError(std::string code) {
  return AuthError{std::move(code)}.ToError();
}

// The refusal for a status and service code.
Error refused(std::string_view code) { return authError(authCode(code)); }

// The answer, or an empty object when it is not one. Members of the wrong
// type read as empty; the others still read.
std::optional<ServiceObject> answerObject(std::string_view body) {
  auto obj = ServiceObject::Parse(body);
  if (!obj) return std::nullopt;
  return std::move(*obj);
}

std::string stringMember(const std::optional<ServiceObject>& obj,
                         std::string_view name) {
  if (!obj) return "";
  auto v = obj->String(name);
  return v ? std::move(*v) : std::string();
}

// An integer member; 0 when missing, null, not an integer or out of range.
int64_t intMember(const std::optional<ServiceObject>& obj,
                  std::string_view name) {
  if (!obj) return 0;
  const std::optional<std::string_view> raw = obj->Find(name);
  if (!raw) return 0;
  int64_t n = 0;
  const char* end = raw->data() + raw->size();
  const auto [ptr, ec] = std::from_chars(raw->data(), end, n);
  if (ec != std::errc() || ptr != end) return 0;
  return n;
}

JsonValue oneMember(std::string name, std::string value) {
  return JsonValue::Object().Set(std::move(name),
                                 JsonValue::String(std::move(value)));
}

}  // namespace

const Error& ErrCanceled() {
  static const Error e = Error::Sentinel("context canceled");
  return e;
}

bool IsCancellation(const Error& e) {
  return e.Is(ErrCanceled()) || IsCanceled(e);
}

Context::Context(const std::atomic<bool>* flag, WaitFunc wait)
    : flag_(flag), wait_(std::move(wait)) {}

Status Context::Sleep(nanoseconds d) const {
  using std::chrono::milliseconds;
  if (Cancelled()) return std::unexpected(ErrCanceled());
  const auto end = std::chrono::steady_clock::now() + d;
  for (;;) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= nanoseconds::zero()) return {};
    // Round up, so that a wait never ends early.
    const auto ms = std::chrono::ceil<milliseconds>(left);
    bool cancelled = false;
    if (flag_ == nullptr) {
      std::this_thread::sleep_for(ms);
    } else if (wait_) {
      cancelled = wait_(ms);
    } else {
      std::this_thread::sleep_for(std::min(ms, milliseconds(10)));
    }
    if (cancelled || Cancelled()) return std::unexpected(ErrCanceled());
  }
}

std::string AuthError::Message() const { return "quv auth: " + Code; }

Error AuthError::ToError() const {
  return Error::WithPayload(Message(), *this);
}

std::string authCode(std::string_view code) {
  const bool ok =
      !code.empty() && code.size() <= 64 &&
      std::ranges::all_of(code, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      });
  return ok ? std::string(code) : "request_failed";
}

Result<Auth::reply> Auth::doRequest(const Context& ctx, std::string_view method,
                                    std::string_view path,
                                    std::string_view token,
                                    const std::optional<JsonValue>& body,
                                    bool follow_redirects) {
  HttpRequest req;
  if (body) {
    QUV_ASSIGN_OR_RETURN(std::string encoded, EncodeJSON(*body));
    req.body = std::move(encoded);
  }
  // A POST without a body still says it has none.
  if (!req.body && method == "POST") req.body.emplace();
  req.method = std::string(method);
  req.url = Base + std::string(path);
  req.SetHeader("User-Agent", "quv-mcp/" + std::string(Version));
  req.SetHeader("Accept", "application/json");
  if (body) req.SetHeader("Content-Type", "application/json");
  if (!token.empty())
    req.SetHeader("Authorization", "Bearer " + std::string(token));
  req.body_cap = kMaxAnswer;
  req.timeout = kCallDeadline;
  req.follow_redirects = follow_redirects;
  req.cancel = ctx.flag();

  QUV_ASSIGN_OR_RETURN(HttpResponse resp, HTTP.Do(req));
  reply out;
  out.status = resp.status;
  const auto obj = answerObject(resp.body);
  out.code = stringMember(obj, "error");
  if (resp.status >= 200 && resp.status <= 299) out.body = std::move(resp.body);
  return out;
}

Status Auth::sleep(const Context& ctx, nanoseconds d) {
  if (SleepFn) return SleepFn(ctx, d);
  return ctx.Sleep(d);
}

std::chrono::steady_clock::time_point Auth::now() const {
  return NowFn ? NowFn() : std::chrono::steady_clock::now();
}

Result<SignIn> Auth::DeviceLogin(const Context& ctx) {
  QUV_ASSIGN_OR_RETURN(reply start,
                       doRequest(ctx, "POST", "/v1/auth/device/code", "",
                                 oneMember("client", "quv-mcp")));
  if (start.status == 429) return std::unexpected(authError("rate_limited"));
  const auto code = answerObject(start.body);
  const std::string device_code = stringMember(code, "device_code");
  if (start.status != 200 || device_code.empty()) {
    return std::unexpected(refused(start.code));
  }
  const std::string complete = stringMember(code, "verification_uri_complete");
  const std::string uri =
      complete.empty() ? stringMember(code, "verification_uri") : complete;
  if (Out) {
    // Service text on the user's terminal: no control sequences get through.
    Out("Open " + TerminalSafe(uri) + "\nand confirm the code " +
        TerminalSafe(stringMember(code, "user_code")) + "\n");
  }

  const int64_t expires_in = intMember(code, "expires_in");
  const auto deadline =
      now() + seconds(std::min(std::max<int64_t>(expires_in, 0), kMaxLifetime));
  int64_t interval = intMember(code, "interval");
  if (interval <= 0) interval = kDefaultInterval;
  interval = std::min(interval, kMaxInterval);
  int64_t wait = interval;

  for (;;) {
    QUV_TRY(sleep(ctx, seconds(wait)));
    if (expires_in > 0 && now() >= deadline) {
      return std::unexpected(authError("expired_token"));
    }
    QUV_ASSIGN_OR_RETURN(reply poll,
                         doRequest(ctx, "POST", "/v1/auth/device/token", "",
                                   oneMember("device_code", device_code)));
    if (poll.status == 429) {
      wait = std::max(interval, kRateLimitedWait);
      continue;
    }
    if (poll.status == 200) {
      const auto answer = answerObject(poll.body);
      support::SecretText session(stringMember(answer, "session"));
      if (!session.empty()) {
        return SignIn{std::move(session), stringMember(answer, "account_id"),
                      Base};
      }
    }
    if (poll.code == "authorization_pending") {
      wait = interval;
      continue;
    }
    if (poll.code == "slow_down") {
      interval = std::min(interval + kSlowDownStep, kMaxInterval);
      wait = interval;
      continue;
    }
    return std::unexpected(refused(poll.code));
  }
}

Status Auth::RequestMagicLink(const Context& ctx, std::string_view email) {
  QUV_ASSIGN_OR_RETURN(reply r,
                       doRequest(ctx, "POST", "/v1/auth/magic-link", "",
                                 oneMember("email", std::string(email))));
  if (r.status == 429) return std::unexpected(authError("rate_limited"));
  if (r.status >= 200 && r.status <= 299) return {};
  return std::unexpected(refused(r.code));
}

Result<SignIn> Auth::ConsumeMagicLink(const Context& ctx,
                                      std::string_view token) {
  QUV_ASSIGN_OR_RETURN(reply r,
                       doRequest(ctx, "POST", "/v1/auth/magic-link/consume", "",
                                 oneMember("token", std::string(token))));
  if (r.status == 429) return std::unexpected(authError("rate_limited"));
  support::SecretText session(
      r.status == 200 ? stringMember(answerObject(r.body), "session") : "");
  if (session.empty()) return std::unexpected(refused(r.code));
  auto who = Whoami(ctx, session);
  std::string account = who ? std::move(who->AccountID) : std::string();
  return SignIn{std::move(session), std::move(account), Base};
}

Result<Identity> Auth::Whoami(const Context& ctx, std::string_view session) {
  QUV_ASSIGN_OR_RETURN(reply r,
                       doRequest(ctx, "GET", "/v1/me", session, std::nullopt));
  if (r.status != 200) return std::unexpected(refused(r.code));
  const auto obj = answerObject(r.body);
  return Identity{stringMember(obj, "account_id"), stringMember(obj, "email")};
}

Status Auth::Logout(const Context& ctx, std::string_view session) {
  QUV_ASSIGN_OR_RETURN(reply r,
                       doRequest(ctx, "POST", "/logout", session, std::nullopt,
                                 /*follow_redirects=*/false));
  if (r.status >= 200 && r.status <= 399) return {};
  return std::unexpected(refused(r.code));
}

}  // namespace quv::mcp
