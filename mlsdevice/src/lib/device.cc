#include "mlsdevice/src/lib/device.h"

#include <optional>
#include <string_view>

#include "mls/codec/secret.h"
#include "mls/crypto/primitives.h"
#include "mlsdevice/src/keystore/fs.h"
#include "mlsdevice/src/keystore/key_hook.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/lib/creation_steps.h"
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

// The record staged beside device.json until the key it names is committed
// and the record is placed.
constexpr std::string_view kStagedFileName = "device.json.pending";

// What a creator found or did under the store's write lock.
enum class Created {
  kNewKey,        // it committed a new key; its record is staged
  kStagedKey,     // an interrupted creation committed the staged key
  kOtherCreator,  // device.json is in place
};

// The staged record, as device.json text, when it names a key pair in the
// store; nullopt when there is none, or it is unreadable or names another
// key.
std::optional<std::string> staged_record(const std::string& dir,
                                         Provider& provider) {
  auto bytes =
      read_regular_file(join_path(dir, kStagedFileName), kMaxDeviceFileSize);
  if (!bytes) return std::nullopt;
  auto record = deserialize_device_file(*bytes);
  if (!record) return std::nullopt;
  auto public_key = decode_public_key_hex(record->public_key);
  if (!public_key) return std::nullopt;
  auto key_pair = read_key_pair(provider, *public_key);
  if (!key_pair->has_value()) return std::nullopt;
  return device_file_to_json(*record);
}

// Under the write lock (BEGIN IMMEDIATE), so that creators in other
// processes take turns: stores a new key pair and stages its record
// beside device.json, then commits the key. A kill before the commit
// leaves no key (a later creation starts over); a kill after it leaves the
// staged record, which the next creator places (kStagedKey). A key in the
// store with no staged record naming it belongs to a device whose
// device.json was lost: no new identity is made over it.
std::expected<Created, std::string> create_locked(
    const std::string& dir, const std::string& identity, Provider& provider,
    mls::storage::SignatureKeyPair& key_pair, std::string& record) {
  const std::string record_path = join_path(dir, kDeviceFileName);
  QUV_ASSIGN_OR_RETURN(auto tx, provider.storage.begin_write());
  creation_step(CreationStep::kLocked);
  if (path_exists(record_path)) return Created::kOtherCreator;
  QUV_ASSIGN_OR_RETURN(const bool held, holds_signature_key(provider));
  if (held) {
    if (auto staged = staged_record(dir, provider)) {
      record = std::move(*staged);
      return Created::kStagedKey;
    }
    // Placed by a creator that committed its key before this one looked.
    if (path_exists(record_path)) return Created::kOtherCreator;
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
  creation_step(CreationStep::kKeyWritten);
  record = device_file_to_json({identity, encode_hex(key_pair.public_key())});
  // A staged record left by an attempt whose key was rolled back names no
  // stored key; it is replaced.
  remove_file(join_path(dir, kStagedFileName));
  QUV_ASSIGN_OR_RETURN(const Placement staged,
                       write_file_exclusive(dir, kStagedFileName, record));
  if (staged == Placement::kTaken) {
    return std::unexpected("device.json.pending cannot be replaced");
  }
  creation_step(CreationStep::kRecordStaged);
  QUV_TRY(tx.commit());
  creation_step(CreationStep::kKeyCommitted);
  return Created::kNewKey;
}

// Places the staged record as device.json, then removes the staged copy.
// kTaken: another creator placed device.json first.
std::expected<Placement, std::string> place_record(const std::string& dir,
                                                   const std::string& record) {
  QUV_ASSIGN_OR_RETURN(const Placement placed,
                       write_file_exclusive(dir, kDeviceFileName, record));
  if (placed == Placement::kPlaced) creation_step(CreationStep::kRecordPlaced);
  remove_file(join_path(dir, kStagedFileName));
  creation_step(CreationStep::kStagingRemoved);
  return placed;
}

}  // namespace

std::expected<std::unique_ptr<Device>, std::string> open_or_create_device(
    const std::string& dir, const std::string& identity) {
  const std::string record_path = join_path(dir, kDeviceFileName);
  if (path_exists(record_path)) {
    // A creation killed between placing device.json and removing its staged
    // copy leaves that copy behind.
    remove_file(join_path(dir, kStagedFileName));
    return open_device(dir);
  }
  if (identity.empty() || identity.size() > 128) {
    return std::unexpected(kIdentityLengthError);
  }
  QUV_TRY(create_directories(dir));
  creation_step(CreationStep::kDirectoryMade);
  // Another creator may have finished meanwhile: its device is the one.
  if (path_exists(record_path)) return open_device(dir);
  const std::string store_path = join_path(dir, kStoreFileName);
  QUV_ASSIGN_OR_RETURN(Provider provider, open_device_store(store_path));
  creation_step(CreationStep::kStoreOpened);

  mls::storage::SignatureKeyPair key_pair;
  std::string record;
  auto created = create_locked(dir, identity, provider, key_pair, record);
  if (created && *created != Created::kOtherCreator) {
    auto placed = place_record(dir, record);
    if (!placed) {
      created = std::unexpected(placed.error());
    } else if (*placed == Placement::kTaken) {
      created = Created::kOtherCreator;
    }
  }
  if (!created || *created != Created::kNewKey) {
    provider.storage.close();
    if (!created) return std::unexpected(created.error());
    // device.json names the key of another creator or of an interrupted
    // creation.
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
