/*
 * Converts a platform error, creates sentinel identities, wraps causes and walks the cause chain
 * for Is().
 */
#include "internal/base/error.h"

namespace quv {

Error::Error(const platform::Error& e) : message_(e.message()) {
  if (const platform::OSError* os = e.os()) payload_ = *os;
}

Error Error::Sentinel(std::string message) {
  Error e(std::move(message));
  // Each sentinel owns a fresh allocation whose address is its identity. Two sentinels with the
  // same message therefore still differ, and copies share the identity through the shared pointer.
  e.identity_owner_ = std::make_shared<const int>(0);
  e.identity_ = e.identity_owner_.get();
  return e;
}

Error Error::Wrap(std::string_view context, Error cause) {
  Error e(std::string(context) + ": " + cause.message_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::Is(const Error& target) const {
  // A target that is not a sentinel matches nothing, not even itself.
  if (target.identity_ == nullptr) return false;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

}  // namespace quv
