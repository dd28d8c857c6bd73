/*
 * Wraps dlopen and dlsym: LoadLibrary tries each name in order, returns the first handle that
 * opens and otherwise joins every loader message; FindSymbol looks a name up in that handle.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace quv::platform {

Result<Library> LoadLibrary(const std::vector<std::string>& names) {
  if (names.empty()) return std::unexpected(Error("load library: no name"));
  std::string reasons;
  for (const std::string& name : names) {
    // Never closed: the library lives for the process.
    if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      return Library{handle};
    }
    const char* why = ::dlerror();
    if (!reasons.empty()) reasons += "; ";
    reasons += why != nullptr ? why : name + ": cannot be loaded";
  }
  return std::unexpected(Error(std::move(reasons)));
}

Result<void*> FindSymbol(Library library, const std::string& name) {
  if (library.native == nullptr) {
    return std::unexpected(Error("find " + name + ": no library"));
  }
  ::dlerror();  // clear an earlier failure
  void* address = ::dlsym(library.native, name.c_str());
  if (const char* why = ::dlerror(); why != nullptr) {
    return std::unexpected(Error(why));
  }
  // A symbol that resolves to null is refused, so callers never call through it.
  if (address == nullptr) {
    return std::unexpected(Error("find " + name + ": null address"));
  }
  return address;
}

}  // namespace quv::platform
