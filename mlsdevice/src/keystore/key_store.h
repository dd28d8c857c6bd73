// The signature key store: moves the one row of mls_signature_keys in and
// out of mls.sqlite as a SignatureKeyBlob, and erases it.
//
// Each operation opens its own short connection (read-write, never
// creating the file, busy timeout 5 s), runs its statements without a
// transaction of its own, and closes the connection on every path. The
// column bytes are moved exactly as stored. Errors are the fixed texts below
// or the database's message.
#ifndef QUV_MLSDEVICE_SRC_KEYSTORE_KEY_STORE_H_
#define QUV_MLSDEVICE_SRC_KEYSTORE_KEY_STORE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mlsdevice {

// Writes the row a blob carries. "no device store" when mls.sqlite is
// missing (checked before the blob); the blob's own texts; "signature key
// already in device store" when the table held another key or more than one
// row (the row with the blob's public_key, if any, is updated all the same).
[[nodiscard]] std::expected<void, std::string> import_signature_blob(
    const std::string& dir, std::span<const std::uint8_t> blob);

// The blob of the one stored row; nullopt when mls.sqlite is missing or the
// table is empty; "multiple signature keys in device store" for two or more
// rows; "signature provider version" / "signature blob length" for a row
// that does not fit a blob. The caller owns and should wipe the bytes.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>,
                            std::string>
export_signature_blob(const std::string& dir);

// Overwrites every stored signature key with zeros and deletes every row,
// with secure_delete on. Success, doing nothing, when mls.sqlite is missing.
[[nodiscard]] std::expected<void, std::string> erase_signature_keys(
    const std::string& dir);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_KEYSTORE_KEY_STORE_H_
