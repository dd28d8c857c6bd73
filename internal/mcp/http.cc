#include "internal/mcp/http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include "internal/mcp/curl_loader.h"

namespace quv::mcp {
namespace {

const Error& errCanceled() {
  static const Error e = Error::Sentinel("request canceled");
  return e;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "Get", "Post": the method as the client's error texts name it.
std::string opName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out = lowerASCII(method);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

Error urlError(const HttpRequest& r, std::string_view what) {
  std::string msg = opName(r.method);
  msg += " \"";
  msg += r.url;
  msg += "\": ";
  msg += what;
  return Error(std::move(msg));
}

Error urlErrorWrap(const HttpRequest& r, Error cause) {
  std::string ctx = opName(r.method);
  ctx += " \"";
  ctx += r.url;
  ctx += "\"";
  return Error::Wrap(ctx, std::move(cause));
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

struct Sink {
  const CurlApi* api;
  std::string* body;
  std::size_t cap;
  std::size_t error_cap;
  CURL* handle;
  bool cap_chosen = false;
  bool truncated = false;
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (!sink->cap_chosen) {
    sink->cap_chosen = true;
    long status = 0;
    sink->api->easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if ((status < 200 || status > 299) && sink->error_cap != 0) {
      sink->cap = sink->error_cap;
    }
  }
  if (sink->cap == 0) {
    sink->body->append(data, len);
    return len;
  }
  const size_t room = sink->cap - std::min(sink->cap, sink->body->size());
  if (len <= room) {
    sink->body->append(data, len);
    return len;
  }
  // Keep what fits and stop the transfer: the rest is never read.
  sink->body->append(data, room);
  sink->truncated = true;
  return room;  // a short count aborts the transfer
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;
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
  std::string out = lowerASCII(host);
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
    r.scheme = lowerASCII(scheme);
    api.free(scheme);
  }
  return r;
}

void removeHeader(std::vector<HttpHeader>& headers, std::string_view name) {
  std::erase_if(headers, [&](const HttpHeader& h) {
    return equalFoldASCII(h.name, name);
  });
}

// A handle exists only once libcurl has loaded, so the table is there.
void cleanupHandle(void* handle) {
  if (handle == nullptr) return;
  if (auto api = Curl()) (*api)->easy_cleanup(static_cast<CURL*>(handle));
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

bool validRequestURL(const std::string& url) {
  auto api = Curl();
  // Without libcurl nothing can be checked; Do reports why it cannot send.
  if (!api) return true;
  UrlHandle u(**api);
  return u.h != nullptr && (*api)->url_set(u.h, CURLUPART_URL, url.c_str(),
                                           CURLU_PATH_AS_IS) == CURLUE_OK;
}

bool IsCanceled(const Error& e) { return e.Is(errCanceled()); }

bool IsValidHeaderValue(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {}

HttpClient::~HttpClient() { cleanupHandle(curl_); }

HttpClient::HttpClient(HttpClient&& other) noexcept
    : options_(other.options_), curl_(std::exchange(other.curl_, nullptr)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    cleanupHandle(curl_);
    options_ = other.options_;
    curl_ = std::exchange(other.curl_, nullptr);
  }
  return *this;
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
    if (response.status != 307 && response.status != 308 &&
        current.method != "GET" && current.method != "HEAD") {
      current.method = "GET";
      current.body.reset();
      removeHeader(current.headers, "Content-Type");
    }
    // Credentials go only to the first host and its subdomains; once
    // dropped they stay dropped.
    if (!isDomainOrSubdomain(hostOf(**api, target->url), first_host)) {
      removeHeader(current.headers, "Authorization");
      removeHeader(current.headers, "Cookie");
    }
    current.url = std::move(target->url);
  }
}

Result<HttpResponse> HttpClient::doOnce(
    const HttpRequest& request,
    std::chrono::steady_clock::time_point deadline) {
  auto loaded = Curl();
  if (!loaded) return std::unexpected(urlErrorWrap(request, loaded.error()));
  const CurlApi& api = **loaded;
  if (curl_ == nullptr) {
    curl_ = api.easy_init();
    if (curl_ == nullptr) {
      return std::unexpected(urlError(request, "cannot create HTTP client"));
    }
  }
  CURL* h = static_cast<CURL*>(curl_);
  api.easy_reset(h);  // keeps the connection pool

  {
    UrlHandle u(api);
    if (u.h == nullptr || api.url_set(u.h, CURLUPART_URL, request.url.c_str(),
                                      CURLU_PATH_AS_IS) != CURLUE_OK) {
      return std::unexpected(urlError(request, "invalid URL"));
    }
  }

  HttpResponse response;
  Sink sink{&api, &response.body, request.body_cap, request.error_body_cap, h};
  char errbuf[CURL_ERROR_SIZE] = {0};
  SList headers(api);

  bool has_content_type = false;
  for (const auto& hd : request.headers) {
    if (equalFoldASCII(hd.name, "Content-Type")) has_content_type = true;
    // "Name;" sends an empty value; "Name: v" a value.
    if (!headers.add(hd.value.empty() ? hd.name + ";"
                                      : hd.name + ": " + hd.value)) {
      return std::unexpected(urlError(request, "out of memory"));
    }
  }
  // Nothing of curl's own defaults: no Expect, no Accept, and no form
  // content type on a POST.
  bool ok = headers.add("Expect:") && headers.add("Accept:");
  if (request.body && !has_content_type)
    ok = ok && headers.add("Content-Type:");
  if (!ok) return std::unexpected(urlError(request, "out of memory"));

  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    api.easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    api.easy_setopt(h, CURLOPT_CAPATH, dir);
  }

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

  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::unexpected(urlError(request, "deadline exceeded"));
    }
    api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (request.cancel != nullptr) {
    if (request.cancel->load()) {
      return std::unexpected(urlErrorWrap(request, errCanceled()));
    }
    api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    api.easy_setopt(h, CURLOPT_XFERINFODATA,
                    const_cast<std::atomic<bool>*>(request.cancel));
  }

  const CURLcode rc = api.easy_perform(h);
  // Drop the pointers into this frame before returning.
  api.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      return std::unexpected(urlErrorWrap(request, errCanceled()));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(urlError(request, "deadline exceeded"));
    }
    return std::unexpected(
        urlError(request, errbuf[0] != '\0' ? errbuf : api.easy_strerror(rc)));
  }
  response.truncated = sink.truncated;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  for (curl_header* prev = nullptr;
       (prev = api.easy_nextheader(h, CURLH_HEADER, -1, prev)) != nullptr;) {
    response.headers.push_back({prev->name, prev->value});
  }
  return response;
}

}  // namespace quv::mcp
