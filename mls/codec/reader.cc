/*
 * Implements Reader's reads over a borrowed span; each checks the remaining length before moving
 * pos_, so a failed read leaves the position unchanged.
 */
#include "mls/codec/reader.h"

#include "mls/codec/varint.h"

namespace mls {
namespace {

template <typename T>
Result<T> read_be(ByteSpan data, size_t& pos) {
  // Subtracting keeps the check free of overflow, since pos never exceeds the size; on failure pos
  // is left untouched.
  if (data.size() - pos < sizeof(T)) return error("decode: truncated integer");
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value = static_cast<T>((value << 8) | data[pos + i]);
  pos += sizeof(T);
  return value;
}

}  // namespace

Result<uint8_t> Reader::read_u8() { return read_be<uint8_t>(data_, pos_); }
Result<uint16_t> Reader::read_u16() { return read_be<uint16_t>(data_, pos_); }
Result<uint32_t> Reader::read_u32() { return read_be<uint32_t>(data_, pos_); }
Result<uint64_t> Reader::read_u64() { return read_be<uint64_t>(data_, pos_); }

Result<ByteSpan> Reader::read_span(size_t n) {
  if (remaining() < n) return error("decode: truncated");
  ByteSpan out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<Bytes> Reader::read_fixed(size_t n) {
  QUV_ASSIGN_OR_RETURN(ByteSpan span, read_span(n));
  return Bytes(span.begin(), span.end());
}

Result<uint32_t> Reader::read_varint() {
  // decode_varint sees only the unread bytes, and pos_ moves only on success.
  QUV_ASSIGN_OR_RETURN(Varint v, decode_varint(rest()));
  pos_ += v.size;
  return v.value;
}

Result<Reader> Reader::read_vector() {
  size_t start = pos_;
  QUV_ASSIGN_OR_RETURN(uint32_t length, read_varint());
  if (remaining() < length) {
    // read_varint has already moved past the length, so rewinding stops the failed read from
    // consuming it.
    pos_ = start;
    return error("decode: vector longer than its input");
  }
  // The body borrows the same input, so the original span must also outlive it.
  Reader body(data_.subspan(pos_, length));
  pos_ += length;
  return body;
}

Result<Bytes> Reader::read_opaque() {
  QUV_ASSIGN_OR_RETURN(Reader body, read_vector());
  ByteSpan span = body.rest();
  return Bytes(span.begin(), span.end());
}

Result<Secret> Reader::read_secret() {
  QUV_ASSIGN_OR_RETURN(Reader body, read_vector());
  return Secret(body.rest());
}

Status Reader::expect_end() const {
  if (!empty()) return error("decode: unexpected trailing bytes");
  return {};
}

}  // namespace mls
