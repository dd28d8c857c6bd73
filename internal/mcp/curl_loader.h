// libcurl, loaded when the first request needs it.
//
// The program does not link libcurl: loading it and the many libraries it
// depends on would cost every start of the server, most of which make no
// request at all. The curl headers still give the types and constants; the
// functions come from this table.
#ifndef QUV_INTERNAL_MCP_CURL_LOADER_H_
#define QUV_INTERNAL_MCP_CURL_LOADER_H_

#include <curl/curl.h>

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace quv::mcp {

// Every libcurl function the HTTP layer calls, without its "curl_" prefix.
#define QUV_CURL_FUNCTIONS(X) \
  X(global_init)              \
  X(easy_init)                \
  X(easy_cleanup)             \
  X(easy_reset)               \
  X(easy_setopt)              \
  X(easy_getinfo)             \
  X(easy_perform)             \
  X(easy_strerror)            \
  X(easy_nextheader)          \
  X(multi_init)               \
  X(multi_wait)               \
  X(multi_cleanup)            \
  X(url)                      \
  X(url_cleanup)              \
  X(url_set)                  \
  X(url_get)                  \
  X(free)                     \
  X(slist_append)             \
  X(slist_free_all)           \
  X(version_info)

// The functions, with the prototypes of the curl headers.
struct CurlApi {
#define QUV_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  QUV_CURL_FUNCTIONS(QUV_CURL_MEMBER)
#undef QUV_CURL_MEMBER
};

// The names under which the system's libcurl is looked for.
std::vector<std::string> CurlLibraryNames();

// Loads the first of `names` and resolves every function of CurlApi from
// it, without initialising libcurl. Fails with "load libcurl: " and the
// reason when no library opens or one of the functions is missing.
[[nodiscard]] Result<CurlApi> LoadCurl(const std::vector<std::string>& names);

// The process's libcurl: loaded from CurlLibraryNames() and set up with
// curl_global_init on the first call, from then on the same table (or the
// same error). Safe to call from any thread. The table lives for the
// process.
[[nodiscard]] Result<const CurlApi*> Curl();

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_CURL_LOADER_H_
