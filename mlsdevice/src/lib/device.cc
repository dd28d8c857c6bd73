#include "mlsdevice/src/lib/device.h"

#include "mls/codec/secret.h"
#include "mls/crypto/primitives.h"
#include "mlsdevice/src/keystore/fs.h"
#include "mlsdevice/src/keystore/key_hook.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/lib/device_dir.h"
#include "mlsdevice/src/lib/device_file.h"
#include "support/try.h"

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
  auto bytes =
      read_regular_file(join_path(dir, kDeviceFileName), kMaxDeviceFileSize);
  if (!bytes) return std::unexpected("no device in this directory");
  QUV_ASSIGN_OR_RETURN(const DeviceFile record,
                       deserialize_device_file(*bytes));
  QUV_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> public_key,
                       decode_public_key_hex(record.public_key));
  QUV_ASSIGN_OR_RETURN(Provider provider,
                       open_device_store(join_path(dir, kStoreFileName)));

  auto key_pair = read_key_pair(provider, public_key);
  if (!key_pair->has_value()) {
    // A creator places device.json before it commits the key: its write
    // lock is waited for, then the key is looked up again.
    auto tx = provider.storage.begin_write();
    if (tx) {
      key_pair = read_key_pair(provider, public_key);
      (void)tx->commit();
    }
  }
  bool restored = false;
  if (!key_pair->has_value()) {
    if (auto r = restore_signature_key(dir, record.public_key); !r) {
      provider.storage.close();
      return std::unexpected(r.error());
    }
    key_pair = read_key_pair(provider, public_key);
    if (!key_pair->has_value()) {
      provider.storage.close();
      return std::unexpected(kMissing);
    }
    restored = true;
  }
  if (auto r = backup_signature_key(dir, record.public_key); !r) {
    provider.storage.close();
    if (restored) (void)erase_signature_keys(dir);
    return std::unexpected(r.error());
  }
  std::vector<std::uint8_t> identity(record.identity.begin(),
                                     record.identity.end());
  return std::make_unique<Device>(dir, std::move(provider),
                                  std::move(**key_pair), std::move(identity));
}

namespace {

// Whether the store holds any signature key row.
std::expected<bool, std::string> holds_signature_key(Provider& provider) {
  QUV_ASSIGN_OR_RETURN(auto stmt,
                       provider.storage.connection().prepare(
                           "SELECT COUNT(*) FROM mls_signature_keys"));
  QUV_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return false;
  QUV_ASSIGN_OR_RETURN(const std::int64_t count, stmt.column_int(0));
  return count > 0;
}

// The outcome of a creation attempt under the store's write lock.
enum class Created { kDone, kOtherCreator };

// Stores a new key pair and places device.json, both under the write lock
// (BEGIN IMMEDIATE), so that creators in other processes take turns: the
// first places the record, and the others find it once they hold the lock.
// The key row is committed only after device.json is in place; a record
// that cannot be placed rolls the key back.
std::expected<Created, std::string> create_locked(
    const std::string& dir, const std::string& identity, Provider& provider,
    mls::storage::SignatureKeyPair& key_pair) {
  const std::string record_path = join_path(dir, kDeviceFileName);
  QUV_ASSIGN_OR_RETURN(auto tx, provider.storage.begin_write());
  if (path_exists(record_path)) return Created::kOtherCreator;
  QUV_ASSIGN_OR_RETURN(const bool held, holds_signature_key(provider));
  // device.json is lost but its key is not: a new identity would leave every
  // group of the old one unusable without a word.
  if (held) {
    return std::unexpected(
        "device store already holds a signature key, but device.json is "
        "missing");
  }
  std::vector<std::uint8_t> seed(32);
  os_random(seed);
  mls::Secret seed_held(std::move(seed));
  QUV_ASSIGN_OR_RETURN(auto public_key,
                       mls::primitives::ed25519_public_key(seed_held));
  key_pair = mls::storage::SignatureKeyPair(seed_held.expose(), public_key);
  QUV_TRY(provider.storage.write_signature_key_pair(key_pair));
  const std::string key_hex = encode_hex(key_pair.public_key());
  const std::string text = device_file_to_json({identity, key_hex});
  if (auto r = write_file_exclusive(dir, kDeviceFileName, text); !r) {
    if (r.error() == kExists) return Created::kOtherCreator;
    return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) {
    remove_file(record_path);
    return std::unexpected(r.error());
  }
  return Created::kDone;
}

}  // namespace

std::expected<std::unique_ptr<Device>, std::string> open_or_create_device(
    const std::string& dir, const std::string& identity) {
  const std::string record_path = join_path(dir, kDeviceFileName);
  if (path_exists(record_path)) return open_device(dir);
  if (identity.empty() || identity.size() > 128) {
    return std::unexpected(kIdentityLengthError);
  }
  QUV_TRY(create_directories(dir));
  // Another creator may have finished meanwhile: its device is the one.
  if (path_exists(record_path)) return open_device(dir);
  const std::string store_path = join_path(dir, kStoreFileName);
  QUV_ASSIGN_OR_RETURN(Provider provider, open_device_store(store_path));

  mls::storage::SignatureKeyPair key_pair;
  auto created = create_locked(dir, identity, provider, key_pair);
  if (!created || *created == Created::kOtherCreator) {
    provider.storage.close();
    if (!created) return std::unexpected(created.error());
    return open_device(dir);
  }
  const std::string key_hex = encode_hex(key_pair.public_key());
  if (auto r = backup_signature_key(dir, key_hex); !r) {
    provider.storage.close();
    remove_file(record_path);
    remove_file(store_path);
    remove_file(store_path + "-journal");
    return std::unexpected(r.error());
  }
  std::vector<std::uint8_t> credential(identity.begin(), identity.end());
  return std::make_unique<Device>(dir, std::move(provider), std::move(key_pair),
                                  std::move(credential));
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
  const mls::Secret held(std::move(**blob));
  if (!hook->save(key_id, held)) return;
  (void)erase_signature_keys(device.dir_);
}

}  // namespace mlsdevice
