// The signature key hook: an optional, process-wide place where an embedding
// application keeps the device's signature key outside mls.sqlite.
//
// The slot starts empty. While it is empty, restore fails with "signature
// key missing from device store", backup succeeds without touching the
// database, and closing a device hands nothing over.
#ifndef QUV_MLSDEVICE_SRC_KEYSTORE_KEY_HOOK_H_
#define QUV_MLSDEVICE_SRC_KEYSTORE_KEY_HOOK_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mlsdevice {

// A hook keeps SignatureKeyBlobs under key ids (the public key as hex text).
// It is shared: a call that looked it up keeps using it even if the slot
// changes meanwhile. Calls may come from any thread.
class SignatureKeyHook {
 public:
  virtual ~SignatureKeyHook() = default;
  // Keeps `blob` under `key_id`; both are borrowed for the call.
  [[nodiscard]] virtual std::expected<void, std::string> save(
      const std::string& key_id, std::span<const std::uint8_t> blob) = 0;
  // The blob kept under `key_id`, nullopt when none, or an error text.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<std::uint8_t>>,
                                      std::string>
  load(const std::string& key_id) = 0;
};

// A new reference to the installed hook, or nullptr. Gives nullptr once the
// slot's lock has been marked broken.
std::shared_ptr<SignatureKeyHook> signature_key_hook();

// Installs `hook` (nullptr empties the slot). The slot's earlier reference
// is dropped after the lock is released.
void set_signature_key_hook(std::shared_ptr<SignatureKeyHook> hook);

// Imports the hook's blob for `key_id` into mls.sqlite in `dir`. Errors:
// "signature key missing from device store" (no hook, or the hook has no
// blob), the hook's own text, or the import's text.
[[nodiscard]] std::expected<void, std::string> restore_signature_key(
    const std::string& dir, const std::string& key_id);

// Hands the stored blob to the hook's save under `key_id`. Success at once
// without a hook. Errors: the export's text, "signature key missing from
// device store" when nothing is stored, or the hook's own text.
[[nodiscard]] std::expected<void, std::string> backup_signature_key(
    const std::string& dir, const std::string& key_id);

namespace detail {
// Runs `fn` while holding the slot's lock; if `fn` throws, the lock is
// marked broken and the exception passes on. For tests of the broken state.
void run_holding_hook_lock(void (*fn)());
}  // namespace detail

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_KEYSTORE_KEY_HOOK_H_
