// Random bytes on Win32.
#include "platform/random.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "platform/internal.h"

namespace quv::platform {

Status RandomBytes(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a ULONG length, so each call asks for at most 2^30 bytes. A 3 GiB span
    // takes three calls.
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1 << 30));
    // A null algorithm handle together with BCRYPT_USE_SYSTEM_PREFERRED_RNG selects the system's
    // default generator.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + done, chunk,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Fail("random: the system's random source failed (status " +
                  std::to_string(static_cast<unsigned long>(status)) + ")");
    }
    // A successful call fills the whole chunk.
    done += chunk;
  }
  return {};
}

}  // namespace quv::platform
