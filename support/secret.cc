/*
 * Wipes memory with OPENSSL_cleanse and compares byte ranges with CRYPTO_memcmp, whose running
 * time does not depend on where the bytes differ.
 */
#include "support/secret.h"

#include <openssl/crypto.h>

namespace support {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe_and_release(void* data, std::size_t size,
                      void (*release)(void*)) noexcept {
  if (data == nullptr) return;
  wipe(data, size);
  release(data);
}

bool equal_constant_time(const void* a, std::size_t a_size, const void* b,
                         std::size_t b_size) noexcept {
  // Ranges of different lengths fail at once; only the length leaks.
  if (a_size != b_size) return false;
  if (a_size == 0) return true;
  return CRYPTO_memcmp(a, b, a_size) == 0;
}

}  // namespace support
