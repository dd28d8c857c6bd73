// Byte strings and the result types shared by every layer of the MLS library.
#ifndef QUV_MLS_CODEC_BYTES_H_
#define QUV_MLS_CODEC_BYTES_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace mls {

// An owned byte string. Public values (keys, encodings, hashes) live here;
// secrets live in `Secret`.
using Bytes = std::vector<uint8_t>;

// A borrowed, read-only view of bytes.
using ByteSpan = std::span<const uint8_t>;

// The result of a fallible operation in the MLS library: the value or an
// error text (lower-case English, no trailing period).
template <typename T>
using Result = std::expected<T, std::string>;

// The result of a fallible operation without a value.
using Status = std::expected<void, std::string>;

// Returns an error result carrying `message`.
inline std::unexpected<std::string> error(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// Compares two byte strings in time independent of their content (only the
// lengths leak). Use it for MACs, tags and other authenticators.
bool equal_constant_time(ByteSpan a, ByteSpan b);

}  // namespace mls

#endif  // QUV_MLS_CODEC_BYTES_H_
