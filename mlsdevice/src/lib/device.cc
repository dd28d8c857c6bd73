#include "mlsdevice/src/lib/device.h"

#include <openssl/crypto.h>

#include "mls/crypto/primitives.h"
#include "mlsdevice/src/keystore/fs.h"
#include "mlsdevice/src/keystore/key_hook.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/lib/device_dir.h"
#include "mlsdevice/src/lib/device_file.h"

namespace mlsdevice {
namespace {

constexpr char kMissing[] = "signature key missing from device store";

std::expected<std::optional<mls::storage::SignatureKeyPair>, std::string>
read_key_pair(Provider& provider, std::span<const std::uint8_t> public_key) {
  auto found = provider.storage.read_signature_key_pair(
      public_key, mls::storage::kEd25519Scheme);
  // A storage failure while reading counts as nothing found.
  if (!found) return std::nullopt;
  return std::move(*found);
}

}  // namespace

Device::Device(std::string dir, Provider provider,
               mls::storage::SignatureKeyPair signer,
               std::vector<std::uint8_t> identity)
    : dir_(std::move(dir)),
      provider_(std::move(provider)),
      signer_(std::move(signer)),
      identity_(std::move(identity)),
      signature_public_key_(signer_.public_key().begin(),
                            signer_.public_key().end()) {}

Device::~Device() { close_device(*this); }

std::expected<std::unique_ptr<Device>, std::string> open_device(
    const std::string& dir) {
  auto bytes = read_file(join_path(dir, kDeviceFileName));
  if (!bytes) return std::unexpected("no device in this directory");
  auto record = deserialize_device_file(*bytes);
  if (!record) return std::unexpected(record.error());
  auto public_key = decode_public_key_hex(record->public_key);
  if (!public_key) return std::unexpected(public_key.error());
  auto provider = open_device_store(join_path(dir, kStoreFileName));
  if (!provider) return std::unexpected(provider.error());

  auto key_pair = read_key_pair(*provider, *public_key);
  bool restored = false;
  if (!key_pair->has_value()) {
    if (auto r = restore_signature_key(dir, record->public_key); !r) {
      provider->storage.close();
      return std::unexpected(r.error());
    }
    key_pair = read_key_pair(*provider, *public_key);
    if (!key_pair->has_value()) {
      provider->storage.close();
      return std::unexpected(kMissing);
    }
    restored = true;
  }
  if (auto r = backup_signature_key(dir, record->public_key); !r) {
    provider->storage.close();
    if (restored) (void)erase_signature_keys(dir);
    return std::unexpected(r.error());
  }
  std::vector<std::uint8_t> identity(record->identity.begin(),
                                     record->identity.end());
  return std::make_unique<Device>(dir, std::move(*provider),
                                  std::move(**key_pair), std::move(identity));
}

std::expected<std::unique_ptr<Device>, std::string> open_or_create_device(
    const std::string& dir, const std::string& identity) {
  const std::string record_path = join_path(dir, kDeviceFileName);
  if (path_exists(record_path)) return open_device(dir);
  if (identity.empty() || identity.size() > 128) {
    return std::unexpected(kIdentityLengthError);
  }
  if (auto r = create_directories(dir); !r) return std::unexpected(r.error());
  if (path_exists(record_path)) return std::unexpected("device already exists");
  const std::string store_path = join_path(dir, kStoreFileName);
  auto provider = open_device_store(store_path);
  if (!provider) return std::unexpected(provider.error());

  std::vector<std::uint8_t> seed(32);
  os_random(seed);
  auto public_key = mls::primitives::ed25519_public_key(seed);
  if (!public_key) {
    OPENSSL_cleanse(seed.data(), seed.size());
    provider->storage.close();
    return std::unexpected(public_key.error());
  }
  mls::storage::SignatureKeyPair key_pair(std::move(seed), *public_key);
  if (auto r = provider->storage.write_signature_key_pair(key_pair); !r) {
    provider->storage.close();
    return std::unexpected(r.error());
  }
  std::vector<std::uint8_t> credential(identity.begin(), identity.end());
  const std::string key_hex = encode_hex(key_pair.public_key());
  const std::string text = device_file_to_json({identity, key_hex});
  if (auto r = write_file_atomic(dir, kDeviceFileName, text); !r) {
    provider->storage.close();
    return std::unexpected(r.error());
  }
  if (auto r = backup_signature_key(dir, key_hex); !r) {
    provider->storage.close();
    remove_file(record_path);
    remove_file(store_path);
    remove_file(store_path + "-journal");
    return std::unexpected(r.error());
  }
  return std::make_unique<Device>(dir, std::move(*provider),
                                  std::move(key_pair), std::move(credential));
}

void close_device(Device& device) {
  if (device.closed_) return;
  device.closed_ = true;
  device.provider_.storage.close();
  auto hook = signature_key_hook();
  if (hook == nullptr) return;
  const std::string key_id = encode_hex(device.signer_.public_key());
  auto blob = export_signature_blob(device.dir_);
  if (!blob || !blob->has_value()) return;
  auto saved = hook->save(key_id, **blob);
  OPENSSL_cleanse((*blob)->data(), (*blob)->size());
  if (!saved) return;
  (void)erase_signature_keys(device.dir_);
}

}  // namespace mlsdevice
