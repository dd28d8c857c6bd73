/*
 * Constant-time comparison of byte strings through OpenSSL's CRYPTO_memcmp, after a length check.
 */
#include "mls/codec/bytes.h"

#include <openssl/crypto.h>

namespace mls {

bool equal_constant_time(ByteSpan a, ByteSpan b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace mls
