// Sign-in with the Quv service: the device-code flow, magic links, the
// identity behind a session token, and revocation.
//
// Every call is one HTTPS request with an optional compact JSON body. Each
// request has its own 30-second deadline and its answer is read up to
// 64 KiB. Refusals by the service become an AuthError payload; transport
// failures (a cancellation included) are returned as the HTTP layer gave
// them. The MCP server never signs in; only the subcommands do.
#ifndef QUV_INTERNAL_MCP_AUTH_H_
#define QUV_INTERNAL_MCP_AUTH_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/mcp/http.h"
#include "support/secret.h"

namespace quv::mcp {

// "context canceled": the error of a wait or call whose context ended.
const Error& ErrCanceled();

// Whether `e` is, or wraps, a cancellation: ErrCanceled, or a request that
// the HTTP layer abandoned because its cancel flag was set.
bool IsCancellation(const Error& e);

// A cancellation context: cancelled for good once its flag becomes true.
// Copies share the flag, which the context does not own and which must
// outlive every copy.
class Context {
 public:
  // Blocks for up to the duration or until the flag is set, whichever comes
  // first; returns whether it was set.
  using WaitFunc = std::function<bool(std::chrono::milliseconds)>;

  // Never cancelled.
  Context() = default;
  // Cancelled when *flag is true. Without `wait`, waits look at the flag
  // every few milliseconds.
  explicit Context(const std::atomic<bool>* flag, WaitFunc wait = {});

  bool Cancelled() const { return flag_ != nullptr && flag_->load(); }
  // The flag, for a request's cancel setting; nullptr when never cancelled.
  const std::atomic<bool>* flag() const { return flag_; }

  // Waits for `d`; fails with ErrCanceled as soon as the context is
  // cancelled (also when it already is).
  [[nodiscard]] Status Sleep(std::chrono::nanoseconds d) const;

 private:
  const std::atomic<bool>* flag_ = nullptr;
  WaitFunc wait_;
};

// Payload of a refusal by the service, or of a device code that ran out.
// Message: "quv auth: " followed by Code.
struct AuthError {
  std::string Code;

  std::string Message() const;
  Error ToError() const;
};

// The code rule: `code` when it is 1 to 64 bytes of a-z, 0-9 and "_",
// else "request_failed".
std::string authCode(std::string_view code);

// The answer of GET /v1/me.
struct Identity {
  std::string AccountID;
  std::string Email;
};

// What a sign-in yields.
struct SignIn {
  support::SecretText Session;  // the session token, wiped with the value
  std::string AccountID;        // may be empty
  std::string APIBase;          // the Auth's Base
};

using SleepFunc =
    std::function<Status(const Context&, std::chrono::nanoseconds)>;
using NowFunc = std::function<std::chrono::steady_clock::time_point()>;

// The client of the sign-in API. Holds no state between calls apart from
// the pooled connection inside HTTP. Not for use from two threads at once.
class Auth {
 public:
  // Request timing and size limits.
  static constexpr std::chrono::seconds kCallDeadline{30};
  static constexpr std::size_t kMaxAnswer = 65536;

  std::string Base;  // API base URL without trailing "/"
  HttpClient HTTP;
  // Receives DeviceLogin's prompt; when empty the prompt is discarded.
  std::function<void(std::string_view)> Out;
  // When set, the waits between polls call it instead of Context::Sleep.
  SleepFunc SleepFn;
  // When set, read instead of the steady clock.
  NowFunc NowFn;

  // Requests a device code, writes "Open <uri>\nand confirm the code
  // <code>\n" to Out and polls until the service issues a session. Fails
  // with AuthError "rate_limited", "expired_token" (only when the service
  // gave a positive lifetime) or a code by the code rule; with the
  // transport's error; with ErrCanceled when a wait is cancelled.
  [[nodiscard]] Result<SignIn> DeviceLogin(const Context& ctx);

  // Asks the service to mail a sign-in link to `email`.
  [[nodiscard]] Status RequestMagicLink(const Context& ctx,
                                        std::string_view email);

  // Trades the token of a mailed link for a session, then looks up its
  // account id; a failed lookup leaves the account id empty and does not
  // fail the sign-in.
  [[nodiscard]] Result<SignIn> ConsumeMagicLink(const Context& ctx,
                                                std::string_view token);

  // The identity behind `session`; members the answer lacks stay empty.
  [[nodiscard]] Result<Identity> Whoami(const Context& ctx,
                                        std::string_view session);

  // Revokes `session`. Redirects are not followed: any status from 200 to
  // 399 counts as confirmed.
  [[nodiscard]] Status Logout(const Context& ctx, std::string_view session);

 private:
  struct reply {
    long status = 0;
    std::string code;  // the answer's "error" member, as sent (may be empty)
    std::string body;  // the answer as read; only for a 2xx status
  };

  // One exchange: `method` on Base + `path`, with a bearer token when
  // `token` is not empty and a JSON body when `body` is given. Fails only
  // when the request cannot be sent or its answer cannot be read.
  [[nodiscard]] Result<reply> doRequest(const Context& ctx,
                                        std::string_view method,
                                        std::string_view path,
                                        std::string_view token,
                                        const std::optional<JsonValue>& body,
                                        bool follow_redirects = true);
  [[nodiscard]] Status sleep(const Context& ctx, std::chrono::nanoseconds d);
  std::chrono::steady_clock::time_point now() const;
};

// The token in pasted text: the trimmed text itself when it lacks
// "token=", else the first "token" query parameter of the text read as a
// URL (trimmed; empty when the text is no URL or has no such parameter).
std::string MagicTokenFromInput(std::string_view input);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_AUTH_H_
