// Buffers for key material and tokens that wipe themselves, and the wipe
// itself for memory that no such buffer owns.
//
//   support::Secret      bytes: private keys, epoch and ratchet secrets
//   support::SecretText  text: session tokens, sign-in link tokens
//
// Both are BasicSecret over a standard container; the wipe is one
// implementation for every kind.
#ifndef QUV_SUPPORT_SECRET_H_
#define QUV_SUPPORT_SECRET_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace support {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot
// drop as a dead store. `data` may be null when `size` is 0.
void wipe(void* data, std::size_t size) noexcept;

// Wipes `size` bytes at `data`, then hands `data` to `release` (which frees
// it). Nothing happens for a null `data`.
void wipe_and_release(void* data, std::size_t size,
                      void (*release)(void*)) noexcept;

// Compares two byte ranges in time that depends only on their lengths.
bool equal_constant_time(const void* a, std::size_t a_size, const void* b,
                         std::size_t b_size) noexcept;

namespace secret_detail {

// The read-only view a secret hands out: a string_view over text, a span
// over anything else.
template <typename Buffer, typename = void>
struct view_of {
  static constexpr bool is_text = false;
  using type = std::span<const typename Buffer::value_type>;
};
template <typename Buffer>
struct view_of<Buffer, std::void_t<typename Buffer::traits_type>> {
  static constexpr bool is_text = true;
  using type = std::basic_string_view<typename Buffer::value_type,
                                      typename Buffer::traits_type>;
};

}  // namespace secret_detail

// BasicSecret holds key material or a token in `Buffer` (a std::vector or a
// std::basic_string of one-byte elements). The whole allocation is wiped when
// the value is destroyed, assigned over or cleared, so earlier, longer
// contents beyond size() go too. A move leaves the source empty and wiped;
// a copy is a deep copy that wipes itself independently (values that carry
// secrets are copied).
template <typename Buffer>
class BasicSecret {
 public:
  using value_type = typename Buffer::value_type;
  using View = typename secret_detail::view_of<Buffer>::type;
  static_assert(sizeof(value_type) == 1, "a secret holds bytes");

  BasicSecret() = default;
  // Takes over `buffer`; what the caller's object keeps (a short string's
  // inline bytes) is wiped, and it is left empty.
  explicit BasicSecret(Buffer&& buffer) noexcept : buf_(std::move(buffer)) {
    wipe_buffer(buffer);
  }
  // Copies `bytes`; the caller remains responsible for wiping its own copy.
  explicit BasicSecret(View bytes) : buf_(bytes.begin(), bytes.end()) {}
  // Copies a NUL-terminated text (text secrets only); as above, the caller
  // wipes its own copy.
  explicit BasicSecret(const value_type* text) requires
      secret_detail::view_of<Buffer>::is_text : BasicSecret(View(text)) {}
  // A secret of `size` zero bytes, to be filled through data().
  static BasicSecret zeros(std::size_t size) {
    return BasicSecret(Buffer(size, value_type{}));
  }

  BasicSecret(const BasicSecret& other) : buf_(other.buf_) {}
  BasicSecret(BasicSecret&& other) noexcept : buf_(std::move(other.buf_)) {
    wipe_buffer(other.buf_);
  }
  BasicSecret& operator=(const BasicSecret& other) {
    if (this != &other) {
      clear();
      buf_ = other.buf_;
    }
    return *this;
  }
  BasicSecret& operator=(BasicSecret&& other) noexcept {
    if (this != &other) {
      clear();
      buf_ = std::move(other.buf_);
      wipe_buffer(other.buf_);
    }
    return *this;
  }
  ~BasicSecret() { clear(); }

  // Wipes the bytes and leaves the secret empty.
  void clear() noexcept { wipe_buffer(buf_); }

  const value_type* data() const { return buf_.data(); }
  value_type* data() { return buf_.data(); }
  std::size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  // The bytes, borrowed: valid until the secret changes.
  View view() const { return View(buf_.data(), buf_.size()); }
  std::span<const value_type> span() const {
    return {buf_.data(), buf_.size()};
  }
  operator View() const { return view(); }

  // A copy of the bytes as a plain value. Use only where the bytes leave the
  // secret domain on purpose (an encoding that is then sent or encrypted).
  Buffer expose() const { return buf_; }

  // Constant-time comparison (only the lengths leak).
  friend bool operator==(const BasicSecret& a, const BasicSecret& b) {
    return equal_constant_time(a.buf_.data(), a.buf_.size(), b.buf_.data(),
                               b.buf_.size());
  }

 private:
  // Wipes every byte `b` has allocated (a string's inline buffer included)
  // and empties it.
  static void wipe_buffer(Buffer& b) noexcept {
    if (b.capacity() > 0) {
      b.resize(b.capacity());
      wipe(b.data(), b.size());
    }
    b.clear();
  }

  Buffer buf_;
};

using Secret = BasicSecret<std::vector<std::uint8_t>>;
using SecretText = BasicSecret<std::string>;

}  // namespace support

#endif  // QUV_SUPPORT_SECRET_H_
