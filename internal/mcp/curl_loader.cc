#include "internal/mcp/curl_loader.h"

#include <utility>

// On Windows the curl headers bring in windows.h, whose LoadLibrary macro
// would rename the platform function.
#ifdef LoadLibrary
#undef LoadLibrary
#endif

#include "platform/dynamic_library.h"

namespace quv::mcp {
namespace {

template <typename Fn>
Status resolve(platform::Library library, const char* name, Fn& out) {
  QUV_ASSIGN_OR_RETURN(void* symbol, platform::FindSymbol(library, name));
  out = reinterpret_cast<Fn>(symbol);
  return {};
}

Result<CurlApi> loadFunctions(const std::vector<std::string>& names) {
  QUV_ASSIGN_OR_RETURN(platform::Library library, platform::LoadLibrary(names));
  CurlApi api;
#define QUV_CURL_RESOLVE(name) \
  QUV_TRY(resolve(library, "curl_" #name, api.name));
  QUV_CURL_FUNCTIONS(QUV_CURL_RESOLVE)
#undef QUV_CURL_RESOLVE
  return api;
}

Result<CurlApi> loadAndInit() {
  QUV_ASSIGN_OR_RETURN(CurlApi api, LoadCurl(CurlLibraryNames()));
  if (const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
      rc != CURLE_OK) {
    return std::unexpected(Error::Wrap(
        "load libcurl",
        Error(std::string("curl_global_init: ") + api.easy_strerror(rc))));
  }
  return api;
}

}  // namespace

std::vector<std::string> CurlLibraryNames() {
#if defined(_WIN32)
  // The DLL shipped beside quv-mcp.exe, as our build names it, then the
  // names of other common Windows builds. LoadLibrary looks for them only in
  // the program's folder and System32.
  return {"libcurl-4.dll", "libcurl-x64.dll", "libcurl.dll"};
#else
  return {"libcurl.so.4"};
#endif
}

Result<CurlApi> LoadCurl(const std::vector<std::string>& names) {
  auto api = loadFunctions(names);
  if (!api) return std::unexpected(Error::Wrap("load libcurl", api.error()));
  return api;
}

Result<const CurlApi*> Curl() {
  // Never destroyed: a request may still be running while the process exits.
  static const Result<CurlApi>* const loaded =
      new Result<CurlApi>(loadAndInit());
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace quv::mcp
