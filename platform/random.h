// The operating system's cryptographic random source.
#ifndef QUV_PLATFORM_RANDOM_H_
#define QUV_PLATFORM_RANDOM_H_

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace quv::platform {

// Fills `out` with bytes from the operating system's cryptographic random
// source. Fails only when that source fails.
[[nodiscard]] Status RandomBytes(std::span<uint8_t> out);
}  // namespace quv::platform

#endif  // QUV_PLATFORM_RANDOM_H_
