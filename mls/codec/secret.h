// A byte buffer for key material that wipes itself.
#ifndef QUV_MLS_CODEC_SECRET_H_
#define QUV_MLS_CODEC_SECRET_H_

#include <cstddef>
#include <cstdint>

#include "mls/codec/bytes.h"

namespace mls {

// Secret holds key material. Its bytes are wiped with OPENSSL_cleanse when the
// value is destroyed, assigned over or cleared. A move leaves the source
// empty, so no copy of the bytes stays behind; a copy is a deep copy that
// wipes itself independently (group states are values and are copied).
class Secret {
 public:
  Secret() = default;
  // Takes over `bytes`; the caller's vector is left empty.
  explicit Secret(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}
  // Copies `bytes`; the caller remains responsible for wiping its own copy.
  explicit Secret(ByteSpan bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // A secret of `size` zero bytes.
  static Secret zeros(size_t size);

  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { clear(); }

  // Wipes the bytes and leaves the secret empty.
  void clear() noexcept;

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  ByteSpan span() const { return bytes_; }
  operator ByteSpan() const { return bytes_; }

  // A copy of the bytes as a public value. Use only where the bytes leave the
  // secret domain on purpose (an encoding that is then sent or encrypted).
  Bytes expose() const { return bytes_; }

  // Constant-time comparison.
  friend bool operator==(const Secret& a, const Secret& b) {
    return equal_constant_time(a.bytes_, b.bytes_);
  }

 private:
  Bytes bytes_;
};

}  // namespace mls

#endif  // QUV_MLS_CODEC_SECRET_H_
