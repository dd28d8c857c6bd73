/*
 * Returns a RandomSource that succeeds at once on an empty span, fails beyond INT_MAX bytes and
 * otherwise calls RAND_bytes.
 */
#include "mls/crypto/random.h"

#include <openssl/rand.h>

#include <climits>

namespace mls {

RandomSource system_random() {
  return [](std::span<uint8_t> out) {
    if (out.empty()) return true;
    if (out.size() > INT_MAX) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
  };
}

}  // namespace mls
