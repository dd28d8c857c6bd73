// An appending encoder for the TLS presentation language of RFC 9420 §2.1.
#ifndef QUV_MLS_CODEC_WRITER_H_
#define QUV_MLS_CODEC_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mls/codec/bytes.h"

namespace mls {

// Writer appends encodings to its own buffer. Writing cannot fail, except
// that a vector longer than 2^30-1 bytes (which no valid MLS structure has)
// is a broken invariant and aborts the process.
//
// Structures encode through a member `void encode(Writer&) const`.
class Writer {
 public:
  Writer() = default;

  void write_u8(uint8_t v) { buf_.push_back(v); }
  void write_u16(uint16_t v);
  void write_u32(uint32_t v);
  void write_u64(uint64_t v);

  // Raw bytes without a length (a fixed-size opaque, or a nested encoding).
  void write_bytes(ByteSpan bytes);
  // A varint in its minimal form (RFC 9420 §2.1.2).
  void write_varint(uint64_t value);
  // opaque<V>.
  void write_opaque(ByteSpan bytes);

  // A vector<V> whose body is written by `body(Writer&)`; the length header
  // is put in front afterwards.
  template <typename F>
  void write_vector(F body) {
    size_t start = buf_.size();
    body(*this);
    finish_vector(start);
  }

  // vector<V> of T, each element written by `encode_one(Writer&, const T&)`.
  template <typename T, typename F>
  void write_list(const std::vector<T>& items, F encode_one) {
    write_vector([&](Writer& w) {
      for (const T& item : items) encode_one(w, item);
    });
  }
  // write_list for a type with a member `encode(Writer&) const`.
  template <typename T>
  void write_list(const std::vector<T>& items) {
    write_list(items, [](Writer& w, const T& item) { item.encode(w); });
  }

  // optional<T> (RFC 9420 §2.1.1).
  template <typename T, typename F>
  void write_optional(const std::optional<T>& item, F encode_one) {
    write_u8(item.has_value() ? 1 : 0);
    if (item.has_value()) encode_one(*this, *item);
  }
  template <typename T>
  void write_optional(const std::optional<T>& item) {
    write_optional(item, [](Writer& w, const T& v) { v.encode(w); });
  }

  size_t size() const { return buf_.size(); }
  const Bytes& bytes() const { return buf_; }
  // Hands the buffer over and leaves the writer empty.
  Bytes take() { return std::move(buf_); }

 private:
  void finish_vector(size_t start);

  Bytes buf_;
};

// Encodes one value with a member `encode(Writer&) const`.
template <typename T>
Bytes encode(const T& value) {
  Writer w;
  value.encode(w);
  return w.take();
}

}  // namespace mls

#endif  // QUV_MLS_CODEC_WRITER_H_
