// The program's error value.
//
// An Error carries a message, an optional wrapped cause (Go's %w), an optional
// typed payload that callers test with As<T>(), and an optional identity for
// sentinel errors compared with Is(). An error of the platform layer becomes
// one implicitly, its OS payload (platform::OSError) kept for As().
#ifndef QUV_INTERNAL_BASE_ERROR_H_
#define QUV_INTERNAL_BASE_ERROR_H_

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "support/try.h"

namespace quv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // The platform layer's error: the same message, and its failed system
  // call as the payload when it has one. Implicit, so that the program
  // returns and propagates platform results as its own.
  Error(const platform::Error& e);  // NOLINT(google-explicit-constructor)

  // An error with a typed payload; As<T>() finds it.
  template <typename T>
  static Error WithPayload(std::string message, T payload) {
    Error e(std::move(message));
    e.payload_ = std::move(payload);
    return e;
  }

  // A sentinel error: Is() matches every error whose chain holds one with the
  // same identity. Define each sentinel once, as a function-local static.
  static Error Sentinel(std::string message);

  // "context: cause", with cause kept in the chain for As() and Is().
  static Error Wrap(std::string_view context, Error cause);

  // The full message, causes included.
  const std::string& message() const { return message_; }

  // The first payload of type T in the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (const T* p = std::any_cast<T>(&e->payload_)) return p;
    }
    return nullptr;
  }

  // Whether this error or one of its causes is the sentinel `target`.
  bool Is(const Error& target) const;

  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::any payload_;
  const void* identity_ = nullptr;
  std::shared_ptr<const int> identity_owner_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a plain error.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_ERROR_H_
