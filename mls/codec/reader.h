// A bounds-checked cursor that decodes the TLS presentation language of
// RFC 9420 §2.1.
#ifndef QUV_MLS_CODEC_READER_H_
#define QUV_MLS_CODEC_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "support/try.h"

namespace mls {

// Reader walks a borrowed span from the front. Every read checks the
// remaining length first; a failed read returns an error and leaves the
// position where it was. The span must outlive the reader.
//
// Structures decode through a static member `static Result<T> decode(Reader&)`
// (see read_list / read_optional / decode_all).
class Reader {
 public:
  explicit Reader(ByteSpan data) : data_(data) {}

  // Bytes read so far.
  size_t consumed() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return pos_ == data_.size(); }
  // The unread bytes.
  ByteSpan rest() const { return data_.subspan(pos_); }
  // The bytes from offset `from` (a value of consumed() taken earlier) up to
  // the current position; used to keep the exact encoding of a part.
  ByteSpan since(size_t from) const { return data_.subspan(from, pos_ - from); }

  [[nodiscard]] Result<uint8_t> read_u8();
  [[nodiscard]] Result<uint16_t> read_u16();
  [[nodiscard]] Result<uint32_t> read_u32();
  [[nodiscard]] Result<uint64_t> read_u64();

  // `n` raw bytes (a fixed-size opaque), borrowed from the input.
  [[nodiscard]] Result<ByteSpan> read_span(size_t n);
  // `n` raw bytes, copied.
  [[nodiscard]] Result<Bytes> read_fixed(size_t n);

  // A varint length (RFC 9420 §2.1.2).
  [[nodiscard]] Result<uint32_t> read_varint();
  // opaque<V>: a varint length and that many bytes, copied.
  [[nodiscard]] Result<Bytes> read_opaque();
  // opaque<V> holding key material.
  [[nodiscard]] Result<Secret> read_secret();
  // The body of a vector<V> as its own reader, positioned after the body.
  [[nodiscard]] Result<Reader> read_vector();

  // Fails unless every byte has been read.
  [[nodiscard]] Status expect_end() const;

 private:
  ByteSpan data_;
  size_t pos_ = 0;
};

// Decodes a vector<V> of T, where each element is read by `decode_one`
// (a callable Reader& -> Result<T>). An element that straddles the end of
// the vector is an error.
template <typename T, typename F>
[[nodiscard]] Result<std::vector<T>> read_list(Reader& reader, F decode_one) {
  QUV_ASSIGN_OR_RETURN(Reader body, reader.read_vector());
  std::vector<T> out;
  while (!body.empty()) {
    QUV_ASSIGN_OR_RETURN(T item, decode_one(body));
    out.push_back(std::move(item));
  }
  return out;
}

// read_list for a type with a static `decode(Reader&)`.
template <typename T>
[[nodiscard]] Result<std::vector<T>> read_list(Reader& reader) {
  return read_list<T>(reader, [](Reader& r) { return T::decode(r); });
}

// Decodes optional<T> (RFC 9420 §2.1.1): a presence byte 0 or 1, then the
// value when 1. Any other presence byte is an error.
template <typename T, typename F>
[[nodiscard]] Result<std::optional<T>> read_optional(Reader& reader,
                                                     F decode_one) {
  QUV_ASSIGN_OR_RETURN(uint8_t present, reader.read_u8());
  if (present == 0) return std::optional<T>();
  if (present != 1) return error("optional: invalid presence byte");
  QUV_ASSIGN_OR_RETURN(T item, decode_one(reader));
  return std::optional<T>(std::move(item));
}

template <typename T>
[[nodiscard]] Result<std::optional<T>> read_optional(Reader& reader) {
  return read_optional<T>(reader, [](Reader& r) { return T::decode(r); });
}

// Decodes one T from `data`, which it must fill exactly.
template <typename T>
[[nodiscard]] Result<T> decode_all(ByteSpan data) {
  Reader reader(data);
  QUV_ASSIGN_OR_RETURN(T value, T::decode(reader));
  QUV_TRY(reader.expect_end());
  return value;
}

// Decodes one T from the front of `data` and reports the bytes it took;
// whatever follows is left alone.
template <typename T>
[[nodiscard]] Result<std::pair<T, size_t>> decode_front(ByteSpan data) {
  Reader reader(data);
  Result<T> value = T::decode(reader);
  if (!value) return std::unexpected(std::move(value).error());
  return Result<std::pair<T, size_t>>(std::in_place, std::move(*value),
                                      reader.consumed());
}

}  // namespace mls

#endif  // QUV_MLS_CODEC_READER_H_
