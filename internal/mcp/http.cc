#include "internal/mcp/http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "internal/base/json.h"
#include "internal/base/url.h"
#include "internal/mcp/curl_loader.h"
#include "internal/mcp/service_json.h"
#include "internal/mcp/tls_pending.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/ascii.h"

namespace quv::mcp {
namespace {

const Error& errCanceled() {
  static const Error e = Error::Sentinel("request canceled");
  return e;
}

const Error& errOutOfMemory() {
  static const Error e =
      Error::Sentinel("out of memory while reading the answer");
  return e;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return support::ascii_lower(x) == support::ascii_lower(y);
  });
}

// "Get", "Post": the method as the client's error texts name it.
std::string opName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out = support::ascii_lower(method);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The proxy settings libcurl reads from the environment.
std::vector<std::string> proxySettings() {
  std::vector<std::string> out;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "HTTP_PROXY", "http_proxy"}) {
    std::string value = platform::Getenv(name);
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

// What an error text may say: no password or user name of a proxy setting
// (libcurl quotes a setting it cannot use whole) or of a URL.
std::string withoutCredentials(std::string_view text) {
  return RedactURLCredentials(text, proxySettings());
}

Error urlError(const HttpRequest& r, std::string_view what) {
  std::string msg = opName(r.method);
  msg += " \"";
  msg += r.url;
  msg += "\": ";
  msg += what;
  return Error(withoutCredentials(msg));
}

Error urlErrorWrap(const HttpRequest& r, Error cause) {
  std::string ctx = opName(r.method);
  ctx += " \"";
  ctx += r.url;
  ctx += "\"";
  return Error::Wrap(withoutCredentials(ctx), std::move(cause));
}

struct UrlHandle {
  explicit UrlHandle(const CurlApi& curl) : api(curl), h(curl.url()) {}
  ~UrlHandle() { api.url_cleanup(h); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  const CurlApi& api;
  CURLU* h;
};

struct SList {
  explicit SList(const CurlApi& curl) : api(curl) {}
  ~SList() { api.slist_free_all(list); }
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  const CurlApi& api;
  curl_slist* list = nullptr;
  bool add(const std::string& line) {
    curl_slist* next = api.slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

using Clock = std::chrono::steady_clock;

bool isHeaderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimHeader(std::string_view s) {
  while (!s.empty() && isHeaderSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isHeaderSpace(s.back())) s.remove_suffix(1);
  return s;
}

// "60s", or "1500ms" for a limit that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// An exception thrown while a callback keeps what arrived: it may not cross
// libcurl's C frames, so the callback catches it, records it here and
// aborts the transfer.
enum class CallbackFault { kNone, kOutOfMemory, kOther };

// What the callbacks of one attempt share: the response being collected,
// the body cap and reading mode, and the stall watch.
struct Transfer {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  HttpResponse* response = nullptr;
  void (*on_receive)(std::string_view) = nullptr;
  CallbackFault fault = CallbackFault::kNone;

  // Body.
  std::size_t cap = 0;
  std::size_t error_cap = 0;
  bool cap_chosen = false;
  bool reserved = false;  // room for the announced body was asked for
  bool first_json_value = false;
  JSONValueEnd value_end;
  std::size_t next_check = 0;  // body size of the next syntax check
  std::size_t received = 0;    // body bytes handed to us, kept or not
  bool truncated = false;      // stopped at the cap
  bool value_read = false;     // stopped after the first JSON value

  // The TLS session of the connection the answer came on, if any.
  TlsSession tls;

  // Headers of the response being read; interim answers are replaced.
  std::size_t header_bytes = 0;
  bool header_block_done = false;
  bool headers_too_large = false;

  // Stall watch and cancellation.
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds stall_limit{0};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_up = 0;
  curl_off_t last_down = 0;
  bool stalled = false;

  void touch() { last_activity = Clock::now(); }
  // Whether the transfer ended early by our own choice, with what was read
  // being the answer.
  bool stoppedByChoice() const { return truncated || value_read; }
};

// The status of the answer being read, chosen once the body begins.
void chooseCap(Transfer* t) {
  if (t->cap_chosen) return;
  t->cap_chosen = true;
  long status = 0;
  t->api->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // An error answer is read whole, under its own cap.
    t->first_json_value = false;
    if (t->error_cap != 0) t->cap = t->error_cap;
  }
}

// Whether the whole announced body has arrived, so that stopping now would
// leave nothing unread on the connection.
bool bodyComplete(const Transfer* t) {
  curl_off_t length = -1;
  t->api->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length >= 0 && static_cast<curl_off_t>(t->received) == length;
}

// Runs `keep`, which returns what a libcurl callback returns, and turns an
// exception into a fault and a count other than `len`, which aborts the
// transfer.
template <class F>
size_t guarded(Transfer* t, size_t len, F keep) noexcept {
  try {
    return keep();
  } catch (const std::bad_alloc&) {
    t->fault = CallbackFault::kOutOfMemory;
  } catch (...) {
    t->fault = CallbackFault::kOther;
  }
  return len == 0 ? 1 : 0;
}

// Makes room at once for the body that the answer announces (up to the
// cap), so that a large body is not copied as it grows: each step of growth
// holds it twice for a moment.
void reserveBody(Transfer* t) {
  if (t->reserved) return;
  t->reserved = true;
  curl_off_t length = -1;
  t->api->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length <= 0) return;
  std::string& body = t->response->body;
  std::size_t want = static_cast<std::uint64_t>(length) < body.max_size()
                         ? static_cast<std::size_t>(length)
                         : body.max_size();
  if (t->cap != 0) want = std::min(want, t->cap);
  try {
    body.reserve(want);
  } catch (const std::exception&) {
    // A length that cannot be reserved (it may be a lie) is no error: the
    // body grows as it comes.
  }
}

size_t keepBody(Transfer* t, char* data, size_t len) {
  if (t->on_receive != nullptr) t->on_receive(std::string_view(data, len));
  chooseCap(t);
  reserveBody(t);
  t->received += len;
  std::string& body = t->response->body;
  size_t take = len;
  bool stop = false;
  if (t->cap != 0) {
    const size_t room = t->cap - std::min(t->cap, body.size());
    if (take > room) {
      take = room;
      t->truncated = true;
      stop = true;
    }
  }
  if (t->first_json_value) {
    if (auto end = t->value_end.Feed(std::string_view(data, take))) {
      take = *end;
      t->truncated = false;
      t->value_read = true;
      stop = !(take == len && bodyComplete(t));
    }
  }
  body.append(data, take);
  if (t->first_json_value && !stop && body.size() >= t->next_check) {
    // A body that can no longer hold a valid first value needs no more
    // bytes: what was read already fails to decode. Checked at doubling
    // sizes, so the checks cost no more than one more pass over the body.
    auto end = ScanJSONValue(body);
    if (!end && end.error().offset < body.size()) {
      t->value_read = true;
      stop = true;
    }
    t->next_check = 2 * body.size();
  }
  if (!stop) return len;
  // A count other than len aborts the transfer; the rest is never read.
  return take == len ? 0 : take;
}

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->touch();
  return guarded(t, len, [&] { return keepBody(t, data, len); });
}

size_t keepHeader(Transfer* t, char* data, size_t len) {
  if (t->on_receive != nullptr) t->on_receive(std::string_view(data, len));
  t->header_bytes += len;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_too_large = true;
    return 0;
  }
  std::vector<HttpHeader>& headers = t->response->headers;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // The status line of a new answer: an interim one (1xx, or a proxy's
    // answer to CONNECT) is followed by the real one.
    headers.clear();
    t->header_block_done = false;
    // The session is known only while the transfer runs.
    curl_tlssessioninfo* info = nullptr;
    if (t->api->easy_getinfo(t->handle, CURLINFO_TLS_SSL_PTR, &info) ==
            CURLE_OK &&
        info != nullptr) {
      t->tls = {info->backend, info->internals};
    }
    return len;
  }
  const std::string_view trimmed = trimHeader(line);
  if (trimmed.empty()) {
    t->header_block_done = true;
    return len;
  }
  if (t->header_block_done) return len;  // trailers of a chunked body
  if (isHeaderSpace(line.front())) {
    // An obsolete folded line continues the previous value.
    if (!headers.empty()) {
      std::string& value = headers.back().value;
      if (!value.empty()) value += ' ';
      value += trimmed;
    }
    return len;
  }
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return len;
  headers.push_back({std::string(trimHeader(trimmed.substr(0, colon))),
                     std::string(trimHeader(trimmed.substr(colon + 1)))});
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->touch();
  return guarded(t, len, [&] { return keepHeader(t, data, len); });
}

int progress(void* user, curl_off_t, curl_off_t down, curl_off_t,
             curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel != nullptr && t->cancel->load()) return 1;
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->touch();
  }
  if (Clock::now() - t->last_activity >= t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// The URL's host, lower-cased, without port; empty when it has none.
std::string hostOf(const CurlApi& api, const std::string& url) {
  UrlHandle u(api);
  if (u.h == nullptr || api.url_set(u.h, CURLUPART_URL, url.c_str(),
                                    CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  char* host = nullptr;
  if (api.url_get(u.h, CURLUPART_HOST, &host, 0) != CURLUE_OK) return "";
  std::string out = support::ascii_lower(host);
  api.free(host);
  return out;
}

// Whether `sub` is `parent` or one of its subdomains. IP literals match only
// themselves.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  if (sub.find_first_of(":%[") != std::string_view::npos) return false;
  return sub.size() > parent.size() + 1 && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

struct Resolved {
  std::string url;
  std::string scheme;
};

std::optional<Resolved> resolveLocation(const CurlApi& api,
                                        const std::string& base,
                                        const std::string& location) {
  UrlHandle u(api);
  if (u.h == nullptr ||
      api.url_set(u.h, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      api.url_set(u.h, CURLUPART_URL, location.c_str(),
                  CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* full = nullptr;
  char* scheme = nullptr;
  if (api.url_get(u.h, CURLUPART_URL, &full, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  Resolved r{full, ""};
  api.free(full);
  if (api.url_get(u.h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    r.scheme = support::ascii_lower(scheme);
    api.free(scheme);
  }
  return r;
}

void removeHeader(std::vector<HttpHeader>& headers, std::string_view name) {
  std::erase_if(headers, [&](const HttpHeader& h) {
    return equalFoldASCII(h.name, name);
  });
}

// The X-Quv- headers that only describe the request body; the others carry
// what the caller said (a title, a run, a return address) and stay with the
// first host.
bool describesBody(std::string_view name) {
  return equalFoldASCII(name, "X-Quv-Body-Type") ||
         equalFoldASCII(name, "X-Quv-Epoch") ||
         equalFoldASCII(name, "X-Quv-Cipher-Suite");
}

void dropForOtherHost(std::vector<HttpHeader>& headers) {
  std::erase_if(headers, [](const HttpHeader& h) {
    if (equalFoldASCII(h.name, "Authorization") ||
        equalFoldASCII(h.name, "Cookie")) {
      return true;
    }
    const bool quv =
        h.name.size() >= 6 &&
        equalFoldASCII(std::string_view(h.name).substr(0, 6), "X-Quv-");
    return quv && !describesBody(h.name);
  });
}

// A handle exists only once libcurl has loaded, so the table is there.
void cleanupHandle(void* handle) {
  if (handle == nullptr) return;
  if (auto api = Curl()) (*api)->easy_cleanup(static_cast<CURL*>(handle));
}

// Whether a proxy setting names an https:// proxy: its TLS layer is out of
// sight.
bool httpsProxySet() {
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (support::ascii_lower(platform::Getenv(name)).starts_with("https://"))
      return true;
  }
  return false;
}

// Whether nothing is left to read of the connection an exchange ended on,
// in the layers above the socket (the socket itself is looked at before it
// is used again): no TLS, or a TLS session with nothing unread. When that
// cannot be told, the connection is not kept.
bool layersDrained(const CurlApi& api, const Transfer& t,
                   const HttpRequest& request) {
  if (httpsProxySet()) return false;
  if (t.tls.internals == nullptr) {
    return !support::ascii_lower(request.url).starts_with("https:");
  }
  return tlsDrained(api, t.tls);
}

// Whether bytes (or the end of the stream) wait on an idle pooled socket:
// nothing was asked on it, so whatever is there is not an answer.
bool inputWaiting(const CurlApi& api, curl_socket_t socket) {
  CURLM* multi = api.multi_init();
  if (multi == nullptr) return true;  // cannot tell: do not trust it
  curl_waitfd fd{};
  fd.fd = socket;
  fd.events = CURL_WAIT_POLLIN | CURL_WAIT_POLLPRI;
  int ready = 0;
  const CURLMcode rc = api.multi_wait(multi, &fd, 1, 0, &ready);
  api.multi_cleanup(multi);
  return rc != CURLM_OK || fd.revents != 0;
}

// The list of request header lines, with none of curl's own defaults: no
// Expect, no Accept, and no form content type on a POST.
bool buildHeaderList(const HttpRequest& request, SList& list) {
  bool has_content_type = false;
  for (const auto& hd : request.headers) {
    if (equalFoldASCII(hd.name, "Content-Type")) has_content_type = true;
    // "Name;" sends an empty value; "Name: v" a value.
    if (!list.add(hd.value.empty() ? hd.name + ";"
                                   : hd.name + ": " + hd.value)) {
      return false;
    }
  }
  bool ok = list.add("Expect:") && list.add("Accept:");
  if (request.body && !has_content_type) ok = ok && list.add("Content-Type:");
  return ok;
}

void setMethod(const CurlApi& api, CURL* h, const HttpRequest& request) {
  if (request.method == "GET" && !request.body) {
    api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(request.body->size()));
      api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "POST" || !request.body) {
      api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
}

}  // namespace

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (equalFoldASCII(it->name, name)) {
      it->value = std::move(value);
      headers.erase(std::remove_if(std::next(it), headers.end(),
                                   [&](const HttpHeader& h) {
                                     return equalFoldASCII(h.name, name);
                                   }),
                    headers.end());
      return;
    }
  }
  headers.push_back({std::string(name), std::move(value)});
}

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

const std::string* HttpResponse::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::vector<std::string_view> HttpResponse::HeaderValues(
    std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (equalFoldASCII(h.name, name)) out.push_back(h.value);
  }
  return out;
}

bool validRequestURL(const std::string& url) {
  auto api = Curl();
  // Without libcurl nothing can be checked; Do reports why it cannot send.
  if (!api) return true;
  UrlHandle u(**api);
  return u.h != nullptr && (*api)->url_set(u.h, CURLUPART_URL, url.c_str(),
                                           CURLU_PATH_AS_IS) == CURLUE_OK;
}

bool IsCanceled(const Error& e) { return e.Is(errCanceled()); }

bool IsOutOfMemory(const Error& e) { return e.Is(errOutOfMemory()); }

bool IsValidHeaderValue(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {}

HttpClient::~HttpClient() { cleanupHandle(curl_); }

HttpClient::HttpClient(HttpClient&& other) noexcept
    : options_(other.options_),
      curl_(std::exchange(other.curl_, nullptr)),
      idle_socket_(std::exchange(other.idle_socket_, std::nullopt)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    cleanupHandle(curl_);
    options_ = other.options_;
    curl_ = std::exchange(other.curl_, nullptr);
    idle_socket_ = std::exchange(other.idle_socket_, std::nullopt);
  }
  return *this;
}

void HttpClient::dropConnections() {
  cleanupHandle(curl_);
  curl_ = nullptr;
  idle_socket_.reset();
}

Result<HttpResponse> HttpClient::Do(const HttpRequest& request) {
  for (const auto& h : request.headers) {
    if (!IsValidHeaderValue(h.value)) {
      return std::unexpected(urlError(
          request, "invalid header field value for \"" + h.name + "\""));
    }
  }
  auto api = Curl();
  if (!api) return std::unexpected(urlErrorWrap(request, api.error()));
  const auto deadline = request.timeout.count() > 0
                            ? std::chrono::steady_clock::now() + request.timeout
                            : std::chrono::steady_clock::time_point::max();
  const std::string first_host = hostOf(**api, request.url);
  HttpRequest current = request;
  for (int hops = 0;; ++hops) {
    QUV_ASSIGN_OR_RETURN(HttpResponse response, doOnce(current, deadline));
    if (!request.follow_redirects || !isRedirect(response.status)) {
      return response;
    }
    const std::string* location = response.Header("Location");
    if (location == nullptr || location->empty()) return response;
    const bool to_get = response.status != 307 && response.status != 308 &&
                        current.method != "GET" && current.method != "HEAD";
    if (to_get && !request.follow_method_change) return response;
    if (hops >= options_.max_redirects) {
      return std::unexpected(urlError(
          current, "stopped after " + std::to_string(options_.max_redirects) +
                       " redirects"));
    }
    auto target = resolveLocation(**api, current.url, *location);
    if (!target) {
      return std::unexpected(urlError(current, "bad redirect location"));
    }
    if (options_.https_redirects_only && target->scheme != "https") {
      return std::unexpected(
          urlError(current, "refusing redirect to a non-https URL"));
    }
    if (to_get) {
      current.method = "GET";
      current.body.reset();
      removeHeader(current.headers, "Content-Type");
    }
    // Credentials and what the caller said go only to the first host and
    // its subdomains; once dropped they stay dropped.
    if (!isDomainOrSubdomain(hostOf(**api, target->url), first_host)) {
      dropForOtherHost(current.headers);
    }
    current.url = std::move(target->url);
  }
}

Result<void*> HttpClient::handleFor(const HttpRequest& request) {
  auto loaded = Curl();
  if (!loaded) return std::unexpected(urlErrorWrap(request, loaded.error()));
  const CurlApi& api = **loaded;
  if (idle_socket_ &&
      inputWaiting(api, static_cast<curl_socket_t>(*idle_socket_))) {
    dropConnections();
  }
  idle_socket_.reset();
  if (curl_ == nullptr) {
    curl_ = api.easy_init();
    if (curl_ == nullptr) {
      return std::unexpected(urlError(request, "cannot create HTTP client"));
    }
  }
  return curl_;
}

namespace {

// Everything an attempt hands to libcurl; the pointers set on the handle
// point into it, so it outlives the transfer.
struct Attempt {
  explicit Attempt(const CurlApi& curl) : api(curl), headers(curl) {}
  const CurlApi& api;
  CURL* h = nullptr;
  HttpResponse response;
  Transfer transfer;
  SList headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

#if defined(_WIN32)
// The CA file's bytes, for libcurl to take as they are: libcurl would open
// a file name with the ANSI call, which cannot reach a folder outside the
// system's code page, while the platform opens it by its UTF-8 name.
// Schannel takes the PEM certificates of a CA file and skips everything
// else, so a file without one would fail every handshake with a chain error
// that names no file. Such a file, or one that cannot be read, is refused
// here with a reason instead.
Result<std::string> readCAFile(const HttpRequest& request,
                               const std::string& file) {
  constexpr std::size_t kMaxCAFile = 64 << 20;
  auto data = platform::ReadRegularFile(file, kMaxCAFile);
  if (!data) {
    return std::unexpected(
        urlError(request, "SSL_CERT_FILE: " + data.error().message()));
  }
  if (data->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return std::unexpected(
        urlError(request, "SSL_CERT_FILE holds no PEM certificate: " + file));
  }
  return std::move(*data);
}
#endif

// Sets up the handle for one request. Fails before anything is sent.
Status setupHandle(Attempt& a, const HttpRequest& request,
                   const HttpClientOptions& options, Clock::time_point deadline,
                   Clock::time_point now) {
  const CurlApi& api = a.api;
  CURL* h = a.h;
  api.easy_reset(h);  // keeps the connection pool
  {
    UrlHandle u(api);
    if (u.h == nullptr || api.url_set(u.h, CURLUPART_URL, request.url.c_str(),
                                      CURLU_PATH_AS_IS) != CURLUE_OK) {
      return std::unexpected(urlError(request, "invalid URL"));
    }
  }
  if (!buildHeaderList(request, a.headers)) {
    return std::unexpected(urlError(request, "out of memory"));
  }

  Transfer& t = a.transfer;
  t.api = &api;
  t.handle = h;
  t.response = &a.response;
  t.on_receive = options.on_receive;
  t.cap = request.body_cap;
  t.error_cap = request.error_body_cap;
  t.first_json_value = request.first_json_value;
  t.next_check = 64 * 1024;
  t.cancel = request.cancel;
  t.stall_limit = options.stall_limit;
  t.last_activity = now;

  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, a.errbuf);
  api.easy_setopt(h, CURLOPT_HTTPHEADER, a.headers.list);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  api.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // One pooled connection at most, the one whose idle socket is watched.
  api.easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Trusted roots replace the system's only where the TLS library can take
  // them: Schannel (Windows) reads a PEM file but no folder. A setting it
  // refuses fails the request, rather than leaving the system's roots
  // trusted in its place.
  if (const std::string file = platform::Getenv("SSL_CERT_FILE");
      !file.empty()) {
#if defined(_WIN32)
    QUV_ASSIGN_OR_RETURN(std::string pem, readCAFile(request, file));
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    const CURLcode set = api.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
#else
    const CURLcode set = api.easy_setopt(h, CURLOPT_CAINFO, file.c_str());
#endif
    if (set != CURLE_OK) {
      return std::unexpected(
          urlError(request,
                   "SSL_CERT_FILE is set, but this TLS library cannot use a "
                   "file of trusted roots"));
    }
  }
  if (const std::string dir = platform::Getenv("SSL_CERT_DIR"); !dir.empty()) {
    if (api.easy_setopt(h, CURLOPT_CAPATH, dir.c_str()) != CURLE_OK) {
      return std::unexpected(
          urlError(request,
                   "SSL_CERT_DIR is set, but this TLS library cannot use a "
                   "folder of trusted roots: unset it and name a PEM file in "
                   "SSL_CERT_FILE"));
    }
  }
  setMethod(api, h, request);

  // Connecting (TCP, proxy, TLS) moves no byte we can count, so it gets
  // the stall limit as a whole; curl's own default would be five minutes.
  auto connect_limit = options.stall_limit;
  if (deadline != Clock::time_point::max()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      return std::unexpected(urlError(request, "deadline exceeded"));
    }
    api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    connect_limit = std::min(connect_limit, left);
  }
  api.easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::max<std::int64_t>(1, connect_limit.count())));
  if (request.cancel != nullptr && request.cancel->load()) {
    return std::unexpected(urlErrorWrap(request, errCanceled()));
  }
  return {};
}

// The result of a finished transfer: the response, or the error that ended
// it.
Result<HttpResponse> collectResult(Attempt& a, const HttpRequest& request,
                                   const HttpClientOptions& options,
                                   Clock::time_point deadline, CURLcode rc) {
  const Transfer& t = a.transfer;
  if (t.fault != CallbackFault::kNone) {
    a.response = HttpResponse();  // what was kept goes before the error text
    if (t.fault == CallbackFault::kOutOfMemory) {
      return std::unexpected(urlErrorWrap(request, errOutOfMemory()));
    }
    return std::unexpected(
        urlError(request, "failed while reading the answer"));
  }
  if (t.headers_too_large) {
    return std::unexpected(
        urlError(request, "response headers larger than " +
                              std::to_string(kMaxHeaderBytes / 1024) + " KiB"));
  }
  const std::string stall =
      "no data from the service for " + durationText(options.stall_limit);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stoppedByChoice())) {
    if (t.stalled) return std::unexpected(urlError(request, stall));
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      return std::unexpected(urlErrorWrap(request, errCanceled()));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // Either the caller's deadline or the connect limit fired.
      const bool past_deadline =
          deadline != Clock::time_point::max() &&
          Clock::now() + std::chrono::milliseconds(100) >= deadline;
      return std::unexpected(
          urlError(request, past_deadline ? "deadline exceeded" : stall));
    }
    return std::unexpected(urlError(
        request, a.errbuf[0] != '\0' ? a.errbuf : a.api.easy_strerror(rc)));
  }
  a.response.truncated = t.truncated;
  a.api.easy_getinfo(a.h, CURLINFO_RESPONSE_CODE, &a.response.status);
  return std::move(a.response);
}

}  // namespace

Result<HttpResponse> HttpClient::doOnce(const HttpRequest& request,
                                        Clock::time_point deadline) {
  QUV_ASSIGN_OR_RETURN(void* handle, handleFor(request));
  auto loaded = Curl();  // loaded by handleFor
  Attempt a(**loaded);
  a.h = static_cast<CURL*>(handle);
  QUV_TRY(setupHandle(a, request, options_, deadline, Clock::now()));

  const CURLcode rc = a.api.easy_perform(a.h);
  // Drop the pointers into this frame.
  a.api.easy_setopt(a.h, CURLOPT_HTTPHEADER, nullptr);
  a.api.easy_setopt(a.h, CURLOPT_ERRORBUFFER, nullptr);

  auto result = collectResult(a, request, options_, deadline, rc);
  // Only a connection whose exchange ended cleanly, with nothing left to
  // read in any layer, may serve the next request; after an early stop or
  // an error its state is unknown. (A connection that is still pooled is
  // its active socket, so the TLS session seen during the transfer is
  // still alive.)
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (rc != CURLE_OK) {
    dropConnections();
  } else if (a.api.easy_getinfo(a.h, CURLINFO_ACTIVESOCKET, &socket) ==
                 CURLE_OK &&
             socket != CURL_SOCKET_BAD) {
    if (layersDrained(a.api, a.transfer, request)) {
      idle_socket_ = static_cast<std::uint64_t>(socket);
    } else {
      dropConnections();
    }
  }
  return result;
}

}  // namespace quv::mcp
