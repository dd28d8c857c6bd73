// The contents of session.json: loading never crashes and tells a stored
// session, nothing stored, or a malformed file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal/mcp/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/quv-session-fuzz-" + std::to_string(::getpid()) + ".json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  auto loaded = quv::mcp::LoadSession(path);
  if (loaded) {
    if (loaded->Session.empty()) std::abort();
  } else if (!loaded.error().Is(quv::mcp::ErrNoStoredSession()) &&
             loaded.error().message() != "stored session file is malformed") {
    std::abort();
  }
  return 0;
}
