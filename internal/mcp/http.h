// The HTTPS layer of the service client, on libcurl.
//
// One HttpClient owns one curl easy handle that is reused for every request
// of the run, so a connection is pooled between requests. A connection is
// reused only after a clean exchange and only while nothing unrequested has
// arrived on it, in any layer: on the socket, or already read into the TLS
// session. A connection whose TLS layer cannot be looked into (an https://
// proxy's, or one of a TLS library other than OpenSSL) is not reused; after
// any early stop it is closed. Every knob that differs
// between callers (body cap, how the body is read, deadline, redirects,
// cancellation) is a per-request setting of HttpRequest.
#ifndef QUV_INTERNAL_MCP_HTTP_H_
#define QUV_INTERNAL_MCP_HTTP_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace quv::mcp {

// How long a transfer may move no byte, in any stage (connect, proxy, TLS,
// request, headers, body), before it is abandoned.
inline constexpr std::chrono::seconds kStallLimit{60};

// The most header bytes one response may bring (status lines of interim
// answers included).
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request. Headers are set, never appended: SetHeader replaces every
// earlier value of the same name (names compare without regard to case).
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  // The request body; none for GET. An empty but present body is sent as a
  // body of length zero.
  std::optional<std::string> body;

  // Per-request settings.
  // Stop reading the response body after this many bytes (0: no cap). A
  // longer body is cut without an error; HttpResponse::truncated tells.
  std::size_t body_cap = 0;
  // The cap for an answer whose status lies outside 200..299 (0: body_cap).
  std::size_t error_body_cap = 0;
  // Read the body only up to the end of its first JSON value: the transfer
  // stops there (or at the cap, or at the first byte that cannot belong to
  // a valid value) and the connection is closed. The body of an answer
  // outside 200..299 is read whole under error_body_cap.
  bool first_json_value = false;
  // Follow redirects (at most 10 in a row, https targets only, Authorization
  // kept only for the first host and its subdomains). When false a 3xx
  // answer is returned as it is.
  bool follow_redirects = true;
  // Whether a redirect that turns the request into a GET (301, 302 and 303
  // for anything but GET and HEAD) is followed. When false such an answer is
  // returned as it is, so that no other resource's answer passes for the
  // answer to this request.
  bool follow_method_change = true;
  // Deadline for the whole exchange, redirects included (0: none).
  std::chrono::milliseconds timeout{0};
  // When set and it becomes true, the exchange is abandoned and Do fails
  // with an error for which IsCanceled holds. Not owned.
  const std::atomic<bool>* cancel = nullptr;

  void SetHeader(std::string_view name, std::string value);
  // The first value of the header, or nullptr.
  const std::string* Header(std::string_view name) const;
};

struct HttpResponse {
  long status = 0;
  // Headers of the final response, in the order received.
  std::vector<HttpHeader> headers;
  std::string body;
  // The body was longer than the request's cap and was cut at the cap.
  bool truncated = false;

  // The first value of the header (case-insensitive name); nullptr if absent.
  // Values are trimmed of space, tab, CR and LF.
  const std::string* Header(std::string_view name) const;
  // Every value of the header, in the order received.
  std::vector<std::string_view> HeaderValues(std::string_view name) const;
};

// Settings of a client that tests may loosen; the defaults are the ones the
// program runs with.
struct HttpClientOptions {
  int max_redirects = 10;
  // Refuse to follow a redirect to anything but https.
  bool https_redirects_only = true;
  // A transfer that moves no byte for this long fails with "no data from
  // the service for <limit>".
  std::chrono::milliseconds stall_limit = kStallLimit;
  // Called with each header line and each piece of the body as it arrives,
  // before it is kept; none when null. A seam for tests: a hook that throws
  // stands for an allocation that fails while the answer is kept.
  void (*on_receive)(std::string_view bytes) = nullptr;
};

// Whether `url` is an absolute URL the client can send to.
bool validRequestURL(const std::string& url);

// Whether `e` (or its chain) is the cancellation of a request.
bool IsCanceled(const Error& e);

// Whether `e` (or its chain) is the failure of a request whose answer could
// not be kept for a lack of memory.
bool IsOutOfMemory(const Error& e);

// A header value the client refuses to send: one holding CR, LF or another
// control character other than tab.
bool IsValidHeaderValue(std::string_view value);

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns the final response, whatever its status.
  // Fails, before anything is sent, for a malformed URL or a header value
  // that IsValidHeaderValue refuses; fails for a transport error, a refused
  // redirect, too many redirects, the deadline, a stall longer than the
  // stall limit, response headers over kMaxHeaderBytes or cancellation.
  // Fails, with "out of memory while reading the answer", when the answer
  // cannot be kept.
  // Error texts name the method and URL but never a header value or a body.
  // On a redirect to another host (neither the first host nor one of its
  // subdomains) only the headers that describe the request body go along:
  // Authorization, Cookie and the other X-Quv- headers are dropped.
  [[nodiscard]] Result<HttpResponse> Do(const HttpRequest& request);

 private:
  [[nodiscard]] Result<HttpResponse> doOnce(
      const HttpRequest& request,
      std::chrono::steady_clock::time_point deadline);
  // The easy handle, created on first use; a pooled connection on which
  // bytes are waiting unasked is dropped first.
  [[nodiscard]] Result<void*> handleFor(const HttpRequest& request);
  // Closes every pooled connection by discarding the handle.
  void dropConnections();

  HttpClientOptions options_;
  void* curl_ = nullptr;  // CURL*, created on first use
  // The socket of the connection the last clean exchange left in the pool
  // (a curl_socket_t), when it left one.
  std::optional<std::uint64_t> idle_socket_;
};

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_HTTP_H_
