// The random source of the MLS library, injectable for deterministic tests.
#ifndef QUV_MLS_CRYPTO_RANDOM_H_
#define QUV_MLS_CRYPTO_RANDOM_H_

#include <cstdint>
#include <functional>
#include <span>

namespace mls {

// Fills its argument with random bytes; returns false when it cannot.
using RandomSource = std::function<bool(std::span<uint8_t>)>;

// The operating system's generator through OpenSSL (RAND_bytes).
RandomSource system_random();

}  // namespace mls

#endif  // QUV_MLS_CRYPTO_RANDOM_H_
