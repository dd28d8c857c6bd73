// The variable-length integer of RFC 9420 §2.1.2, used for vector lengths.
#ifndef QUV_MLS_CODEC_VARINT_H_
#define QUV_MLS_CODEC_VARINT_H_

#include <cstddef>
#include <cstdint>

#include "mls/codec/bytes.h"

namespace mls {

// The largest value a varint can hold (30 bits).
inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 30) - 1;

// A decoded varint: its value and the number of bytes it took (1, 2 or 4).
struct Varint {
  uint32_t value = 0;
  size_t size = 0;
};

// Decodes the varint at the front of `data`. Fails on truncated input, on
// the reserved prefix 0b11 (which would be an 8-byte form), and on a value
// that is not in its minimal encoding.
[[nodiscard]] Result<Varint> decode_varint(ByteSpan data);

// Returns the number of bytes that `value` takes in its minimal encoding, or
// 0 when the value is above kMaxVarint.
size_t varint_size(uint64_t value);

}  // namespace mls

#endif  // QUV_MLS_CODEC_VARINT_H_
