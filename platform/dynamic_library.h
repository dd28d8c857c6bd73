// Loading shared libraries (DLLs) and finding their symbols.
#ifndef QUV_PLATFORM_DYNAMIC_LIBRARY_H_
#define QUV_PLATFORM_DYNAMIC_LIBRARY_H_

#include <string>
#include <vector>

#include "platform/error.h"

namespace quv::platform {

// A library loaded with LoadLibrary. It stays loaded for the rest of the
// process, so symbols found in it never dangle.
struct Library {
  void* native = nullptr;
};

// Loads the first library of `names` that the system's loader can open,
// with every symbol bound at once. A bare name is searched where the system
// looks for libraries, never in the current directory: on Windows only the
// program's own folder and System32 are searched, not PATH either. Fails, with
// the loader's reason for every name tried, when none of them opens (or the
// list is empty).
[[nodiscard]] Result<Library> LoadLibrary(
    const std::vector<std::string>& names);
// The address of the symbol `name` in `library`. Fails when the library
// does not export it.
[[nodiscard]] Result<void*> FindSymbol(Library library,
                                       const std::string& name);
}  // namespace quv::platform

#endif  // QUV_PLATFORM_DYNAMIC_LIBRARY_H_
