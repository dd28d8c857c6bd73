// A device: the directory's identity record, its store and its signature key
// pair, open for one library call.
#ifndef QUV_MLSDEVICE_SRC_LIB_DEVICE_H_
#define QUV_MLSDEVICE_SRC_LIB_DEVICE_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "mls/storage/signature_key_pair.h"
#include "mlsdevice/src/lib/device_store.h"

namespace mlsdevice {

inline constexpr char kIdentityLengthError[] =
    "identity must be 1\u2013128 bytes";

// Owned by the call that opened it; never shared or copied. Destroying it
// runs close_device.
class Device {
 public:
  Device(std::string dir, Provider provider,
         mls::storage::SignatureKeyPair signer,
         std::vector<std::uint8_t> identity);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  const std::string& dir() const { return dir_; }
  Provider& provider() { return provider_; }
  const mls::storage::SignatureKeyPair& signer() const { return signer_; }
  // The basic credential's content: the identity's bytes.
  const std::vector<std::uint8_t>& credential() const { return identity_; }
  const std::vector<std::uint8_t>& signature_public_key() const {
    return signature_public_key_;
  }

 private:
  friend void close_device(Device& device);
  std::string dir_;
  Provider provider_;
  mls::storage::SignatureKeyPair signer_;
  std::vector<std::uint8_t> identity_;
  std::vector<std::uint8_t> signature_public_key_;
  bool closed_ = false;
};

// Opens the device in `dir`: reads device.json ("no device in this
// directory" when it cannot be read), decodes it and its key, opens the
// store, finds the key pair (restoring it through the hook when missing:
// "signature key missing from device store") and backs it up through the
// hook. Every failure after the store opened closes it.
[[nodiscard]] std::expected<std::unique_ptr<Device>, std::string> open_device(
    const std::string& dir);

// Opens the device in `dir`, or, when device.json does not exist, creates
// one with `identity` (1 to 128 bytes): the directory, the store, a new
// Ed25519 key pair committed to the store with its record staged beside it,
// then device.json, then the hook's backup; a failed backup removes
// device.json, mls.sqlite and its journal again. A creation interrupted
// before the key was committed is repeated; one interrupted after it is
// finished with the staged record (its identity, not `identity`). A store
// that holds a key that no record names is refused: its device.json was
// lost, and a new identity would strand every group of the old one.
[[nodiscard]] std::expected<std::unique_ptr<Device>, std::string>
open_or_create_device(const std::string& dir, const std::string& identity);

// Closes the store connection, then, with a hook installed, hands the key
// to the hook and erases it from mls.sqlite once the hook accepted it.
// Never fails; runs once (later calls do nothing).
void close_device(Device& device);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_DEVICE_H_
