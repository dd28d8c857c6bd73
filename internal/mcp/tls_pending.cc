#include "internal/mcp/tls_pending.h"

#include <string>
#include <string_view>
#include <vector>

// On Windows the curl headers bring in windows.h, whose LoadLibrary macro
// would rename the platform function.
#ifdef LoadLibrary
#undef LoadLibrary
#endif

#include "platform/dynamic_library.h"

namespace quv::mcp {
namespace {

// The two OpenSSL calls that tell whether a session holds data: decrypted
// bytes not yet read (SSL_pending), or records read from the socket and
// not yet processed (SSL_has_pending).
struct OpenSSLPending {
  int (*pending)(const void* ssl) = nullptr;
  int (*has_pending)(const void* ssl) = nullptr;
};

// The names of the libssl that libcurl reports ("OpenSSL/3.0.19"): it is
// loaded already, as libcurl's own dependency, and opening it again finds
// that same library.
std::vector<std::string> libsslNames(const CurlApi& api) {
  const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr) return {};
  const std::string_view version = info->ssl_version;
  constexpr std::string_view kOpenSSL = "OpenSSL/";
  if (!version.starts_with(kOpenSSL)) return {};
  const std::string_view number = version.substr(kOpenSSL.size());
#if defined(_WIN32)
  if (number.starts_with("3.")) return {"libssl-3-x64.dll"};
  if (number.starts_with("1.1.")) return {"libssl-1_1-x64.dll"};
#else
  if (number.starts_with("3.")) return {"libssl.so.3"};
  if (number.starts_with("1.1.")) return {"libssl.so.1.1"};
#endif
  return {};
}

const OpenSSLPending* openSSL(const CurlApi& api) {
  // Looked up once; never released, like the library itself.
  static const OpenSSLPending* const found = [&]() -> OpenSSLPending* {
    const std::vector<std::string> names = libsslNames(api);
    if (names.empty()) return nullptr;
    auto library = platform::LoadLibrary(names);
    if (!library) return nullptr;
    auto pending = platform::FindSymbol(*library, "SSL_pending");
    auto has_pending = platform::FindSymbol(*library, "SSL_has_pending");
    if (!pending || !has_pending) return nullptr;
    auto* fns = new OpenSSLPending;
    fns->pending = reinterpret_cast<int (*)(const void*)>(*pending);
    fns->has_pending = reinterpret_cast<int (*)(const void*)>(*has_pending);
    return fns;
  }();
  return found;
}

}  // namespace

bool tlsDrained(const CurlApi& api, const TlsSession& session) {
  if (session.internals == nullptr) return false;
  if (session.backend != CURLSSLBACKEND_OPENSSL) return false;
  const OpenSSLPending* fns = openSSL(api);
  if (fns == nullptr) return false;
  return fns->pending(session.internals) == 0 &&
         fns->has_pending(session.internals) == 0;
}

}  // namespace quv::mcp
