// Every request leaves with the server's certificate and its name checked.
// A lost check shows in no answer on a test machine (Wine's Schannel, for
// one, takes an unknown CA when no CA file is named), so these tests watch
// what the HTTP layer tells libcurl: each transfer is seen as it starts,
// with every option set on the handle since its last reset.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "internal/mcp/curl_loader.h"
#include "internal/mcp/http.h"
#include "internal/mcp/test_http_server.h"
#include "platform/atomic_file.h"
#include "testing/support/environment.h"

namespace quv::mcp {
namespace {

using testing::Recorded;
using testing::Reply;
using testing::TestHttpServer;

// An option's value: a number, the text or bytes of a CA setting, or
// merely that it was set (any other pointer or a callback).
struct Set {};
using Value = std::variant<long long, std::string, Set>;
using Options = std::map<int, Value>;

// The options whose text is kept, to compare with what the user named.
bool isCASetting(int option) {
  return option == CURLOPT_CAINFO || option == CURLOPT_CAPATH;
}

struct Watch {
  CurlApi real;
  Options handle;                  // since the last reset
  std::vector<Options> transfers;  // at each start
};
Watch* g_watch = nullptr;

CURLcode watchedSetopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  Value& v = g_watch->handle[option];
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    const long n = va_arg(ap, long);
    v = static_cast<long long>(n);
    rc = g_watch->real.easy_setopt(h, option, n);
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    void* p = va_arg(ap, void*);
    if (isCASetting(option) && p != nullptr) {
      v = std::string(static_cast<const char*>(p));
    } else {
      v = Set{};
    }
    rc = g_watch->real.easy_setopt(h, option, p);
  } else if (option < CURLOPTTYPE_OFF_T) {
    auto* f = va_arg(ap, void (*)());
    v = Set{};
    rc = g_watch->real.easy_setopt(h, option, f);
  } else if (option < CURLOPTTYPE_BLOB) {
    const curl_off_t n = va_arg(ap, curl_off_t);
    v = static_cast<long long>(n);
    rc = g_watch->real.easy_setopt(h, option, n);
  } else {
    auto* blob = va_arg(ap, curl_blob*);
    v = blob == nullptr
            ? std::string()
            : std::string(static_cast<const char*>(blob->data), blob->len);
    rc = g_watch->real.easy_setopt(h, option, blob);
  }
  va_end(ap);
  return rc;
}

void watchedReset(CURL* h) {
  g_watch->handle.clear();
  g_watch->real.easy_reset(h);
}

CURLcode watchedPerform(CURL* h) {
  g_watch->transfers.push_back(g_watch->handle);
  return g_watch->real.easy_perform(h);
}

// The option's number, or `fallback` (libcurl's default) when it is unset.
long long number(const Options& o, int option, long long fallback) {
  const auto it = o.find(option);
  if (it == o.end()) return fallback;
  const long long* n = std::get_if<long long>(&it->second);
  return n != nullptr ? *n : -1;
}

const std::string* text(const Options& o, int option) {
  const auto it = o.find(option);
  return it == o.end() ? nullptr : std::get_if<std::string>(&it->second);
}

// Peer and host verification on, for the server and for a TLS proxy, and
// nothing that loosens or replaces them.
void expectVerified(const Options& o) {
  EXPECT_EQ(number(o, CURLOPT_SSL_VERIFYPEER, 1), 1);
  EXPECT_EQ(number(o, CURLOPT_SSL_VERIFYHOST, 2), 2);
  EXPECT_EQ(number(o, CURLOPT_PROXY_SSL_VERIFYPEER, 1), 1);
  EXPECT_EQ(number(o, CURLOPT_PROXY_SSL_VERIFYHOST, 2), 2);
  EXPECT_EQ(number(o, CURLOPT_DOH_SSL_VERIFYPEER, 1), 1);
  EXPECT_EQ(number(o, CURLOPT_DOH_SSL_VERIFYHOST, 2), 2);
  constexpr long long kLoosening = CURLSSLOPT_ALLOW_BEAST |
                                   CURLSSLOPT_NO_REVOKE |
                                   CURLSSLOPT_REVOKE_BEST_EFFORT;
  EXPECT_EQ(number(o, CURLOPT_SSL_OPTIONS, 0) & kLoosening, 0);
  EXPECT_EQ(number(o, CURLOPT_PROXY_SSL_OPTIONS, 0) & kLoosening, 0);
  // No protocol version below TLS 1.2 is asked for (the default lets the
  // TLS library choose).
  for (int option : {CURLOPT_SSLVERSION, CURLOPT_PROXY_SSLVERSION}) {
    const long long min = number(o, option, CURL_SSLVERSION_DEFAULT) & 0xffff;
    EXPECT_TRUE(min == CURL_SSLVERSION_DEFAULT ||
                min >= CURL_SSLVERSION_TLSv1_2)
        << "option " << option << " = " << min;
  }
  for (int option :
       {CURLOPT_SSL_CTX_FUNCTION, CURLOPT_SSL_CTX_DATA, CURLOPT_SSL_CIPHER_LIST,
        CURLOPT_TLS13_CIPHERS, CURLOPT_PROXY_SSL_CIPHER_LIST,
        CURLOPT_PROXY_TLS13_CIPHERS, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH,
        CURLOPT_PROXY_CAINFO_BLOB}) {
    EXPECT_FALSE(o.contains(option)) << "option " << option << " is set";
  }
}

class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = Curl();
    ASSERT_TRUE(api.has_value()) << api.error().message();
    // The process's table is one object made at the first call (not a
    // constant); the test swaps three of its entries and puts them back.
    table_ = const_cast<CurlApi*>(*api);
    watch_.real = *table_;
    g_watch = &watch_;
    table_->easy_setopt = watchedSetopt;
    table_->easy_reset = watchedReset;
    table_->easy_perform = watchedPerform;
  }
  void TearDown() override {
    if (table_ != nullptr) *table_ = watch_.real;
    g_watch = nullptr;
  }

  CurlApi* table_ = nullptr;
  Watch watch_;
};

// Requests of every shape: each transfer (a redirect's second one too) is
// set up the same way, and only the roots the user named replace the
// system's.
TEST_F(HttpTls, EveryTransferVerifiesPeerAndHost) {
  quvtest::TempDir dir;
  const std::string pem =
      "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const std::string ca_file = dir.Join("roots.pem");
  ASSERT_TRUE(platform::WriteFileAtomic(ca_file, pem, ".roots-"));

  TestHttpServer server([](const Recorded& r) {
    if (r.target == "/moved") {
      return Reply{302, "", {{"Location", "/v1/here"}}};
    }
    return Reply{200, "{}"};
  });
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    bool ca_file;
    std::size_t transfers;
  };
  const Case cases[] = {
      {"a GET", "GET", "/v1/me", false, 1},
      {"a POST with a body", "POST", "/v1/topics/t/messages", false, 1},
      {"a redirect followed", "GET", "/moved", false, 2},
      {"with SSL_CERT_FILE", "GET", "/v1/me", true, 1},
      {"a redirect with SSL_CERT_FILE", "GET", "/moved", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const quvtest::ScopedEnv roots(
        "SSL_CERT_FILE",
        c.ca_file ? std::optional<std::string_view>(ca_file) : std::nullopt);
    const quvtest::ScopedEnv folder("SSL_CERT_DIR", std::nullopt);
    watch_.transfers.clear();
    HttpClient client(HttpClientOptions{.https_redirects_only = false});
    HttpRequest request;
    request.method = c.method;
    request.url = server.url() + c.path;
    if (request.method == "POST") request.body = "hello";
    auto response = client.Do(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(watch_.transfers.size(), c.transfers);
    for (const Options& o : watch_.transfers) {
      expectVerified(o);
#ifdef _WIN32
      // Schannel gets the file's bytes: libcurl would open the name with
      // the ANSI call, which cannot reach every folder.
      EXPECT_FALSE(o.contains(CURLOPT_CAINFO));
      const std::string* blob = text(o, CURLOPT_CAINFO_BLOB);
      if (c.ca_file) {
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(*blob, pem);
      } else {
        EXPECT_EQ(blob, nullptr);
      }
#else
      EXPECT_FALSE(o.contains(CURLOPT_CAINFO_BLOB));
      const std::string* file = text(o, CURLOPT_CAINFO);
      if (c.ca_file) {
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(*file, ca_file);
      } else {
        EXPECT_EQ(file, nullptr);
      }
#endif
      EXPECT_FALSE(o.contains(CURLOPT_CAPATH));
    }
  }
}

}  // namespace
}  // namespace quv::mcp
