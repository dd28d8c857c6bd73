#include "mls/codec/secret.h"

#include <openssl/crypto.h>

namespace mls {

Secret Secret::zeros(size_t size) { return Secret(Bytes(size, 0)); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    clear();
    bytes_ = other.bytes_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void Secret::clear() noexcept {
  // Wipe the whole allocation, not only the live bytes: earlier, longer
  // contents may sit beyond size().
  if (bytes_.capacity() > 0) {
    bytes_.resize(bytes_.capacity());
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  bytes_.clear();
}

}  // namespace mls
