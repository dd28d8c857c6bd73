/*
 * Encodes fixed integers big-endian, and varint lengths in minimal form, into Writer's buffer. A
 * vector's length is inserted in front of its body once the body is written.
 */
#include "mls/codec/writer.h"

#include <array>
#include <cstdlib>

#include "mls/codec/varint.h"

namespace mls {
namespace {

// Writes the minimal varint form of `value` into `out`; returns its size.
size_t varint_bytes(uint64_t value, std::array<uint8_t, 4>& out) {
  size_t size = varint_size(value);
  if (size == 0) std::abort();  // No MLS vector reaches 2^30 bytes.
  // Indexed by size - 1: sizes 2 and 4 set prefix bits 01 and 10, and index 2 is never used.
  static constexpr uint8_t kPrefix[] = {0, 0x40, 0, 0x80};
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  // A value that fits its size leaves the first byte's top two bits clear, so ORing in the prefix
  // loses nothing.
  out[0] |= kPrefix[size - 1];
  return size;
}

}  // namespace

void Writer::write_u16(uint16_t v) {
  buf_.push_back(static_cast<uint8_t>(v >> 8));
  buf_.push_back(static_cast<uint8_t>(v));
}

void Writer::write_u32(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    buf_.push_back(static_cast<uint8_t>(v >> shift));
}

void Writer::write_u64(uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    buf_.push_back(static_cast<uint8_t>(v >> shift));
}

void Writer::write_bytes(ByteSpan bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void Writer::write_varint(uint64_t value) {
  std::array<uint8_t, 4> header;
  size_t size = varint_bytes(value, header);
  buf_.insert(buf_.end(), header.begin(), header.begin() + size);
}

void Writer::write_opaque(ByteSpan bytes) {
  write_varint(bytes.size());
  write_bytes(bytes);
}

void Writer::finish_vector(size_t start) {
  std::array<uint8_t, 4> header;
  // The body already runs from start to the end, so its length is the buffer's growth; 77 bytes
  // give header 40 4d, and the insert shifts the body right.
  size_t size = varint_bytes(buf_.size() - start, header);
  buf_.insert(buf_.begin() + static_cast<std::ptrdiff_t>(start), header.begin(),
              header.begin() + size);
}

}  // namespace mls
