/*
 * Keeps one process-wide, mutex-guarded slot holding a shared hook, and moves the signature key
 * between that hook and mls.sqlite in both directions through the key store's import and export.
 * Every slot access goes through SlotLock, which marks the slot broken if an exception leaves its
 * scope. From then on lookups give nullptr, so restore fails and backup succeeds as if no hook
 * were installed.
 */
#include "mlsdevice/src/keystore/key_hook.h"

#include <exception>
#include <mutex>
#include <utility>

#include "mls/codec/secret.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "support/try.h"

namespace mlsdevice {
namespace {

constexpr char kMissing[] = "signature key missing from device store";

struct Slot {
  std::mutex mu;
  bool broken = false;
  std::shared_ptr<SignatureKeyHook> hook;
};

Slot& slot() {
  static Slot* s = new Slot();  // never destroyed: usable until exit
  return *s;
}

// Holds the lock; marks it broken when the scope is left by an exception.
class SlotLock {
 public:
  SlotLock() : lock_(slot().mu), exceptions_(std::uncaught_exceptions()) {}
  ~SlotLock() {
    // Runs before lock_ is destroyed, so the flag is set while the mutex is still held. Comparing
    // the counts catches only an exception thrown inside this scope, not one already in flight
    // when the scope began.
    if (std::uncaught_exceptions() > exceptions_) slot().broken = true;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

}  // namespace

std::shared_ptr<SignatureKeyHook> signature_key_hook() {
  SlotLock lock;
  if (slot().broken) return nullptr;
  return slot().hook;
}

void set_signature_key_hook(std::shared_ptr<SignatureKeyHook> hook) {
  {
    SlotLock lock;
    slot().hook.swap(hook);
  }
  // `hook` now holds the old reference and is dropped outside the lock.
}

std::expected<void, std::string> restore_signature_key(
    const std::string& dir, const std::string& key_id) {
  auto hook = signature_key_hook();
  if (hook == nullptr) return std::unexpected(kMissing);
  QUV_ASSIGN_OR_RETURN(auto blob, hook->load(key_id));
  if (!blob) return std::unexpected(kMissing);
  const mls::Secret held(std::move(*blob));
  return import_signature_blob(dir, held);
}

std::expected<void, std::string> backup_signature_key(
    const std::string& dir, const std::string& key_id) {
  auto hook = signature_key_hook();
  if (hook == nullptr) return {};
  QUV_ASSIGN_OR_RETURN(auto blob, export_signature_blob(dir));
  if (!blob) return std::unexpected(kMissing);
  const mls::Secret held(std::move(*blob));
  return hook->save(key_id, held);
}

namespace detail {
void run_holding_hook_lock(void (*fn)()) {
  SlotLock lock;
  fn();
}
}  // namespace detail

}  // namespace mlsdevice
