/*
 * Decodes and sizes the RFC 9420 varint, where the top two bits of the first byte choose a 1, 2 or
 * 4 byte form.
 */
#include "mls/codec/varint.h"

namespace mls {

Result<Varint> decode_varint(ByteSpan data) {
  if (data.empty()) return error("varint: truncated");
  uint8_t prefix = data[0] >> 6;
  if (prefix == 3) return error("varint: invalid length prefix");
  // Prefixes 0, 1 and 2 give sizes 1, 2 and 4.
  size_t size = size_t{1} << prefix;
  if (data.size() < size) return error("varint: truncated");
  uint32_t value = data[0] & 0x3f;
  for (size_t i = 1; i < size; ++i) value = (value << 8) | data[i];
  // RFC 9420 §2.1.2: a value that fits the next smaller form is malformed.
  if (varint_size(value) != size) return error("varint: not minimally encoded");
  return Varint{value, size};
}

size_t varint_size(uint64_t value) {
  if (value < (uint64_t{1} << 6)) return 1;
  if (value < (uint64_t{1} << 14)) return 2;
  if (value <= kMaxVarint) return 4;
  return 0;
}

}  // namespace mls
