// Key packages of the device and the ratchet-tree export.
#ifndef QUV_MLSDEVICE_SRC_LIB_KEY_PACKAGES_H_
#define QUV_MLSDEVICE_SRC_LIB_KEY_PACKAGES_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "mlsdevice/src/lib/device.h"

namespace mlsdevice {

// A fresh KeyPackage (bare TLS encoding) with new init and encryption key
// pairs, lifetime now-3600 s .. now+84 days; its bundle with the private
// keys is stored under its KeyPackageRef before the bytes are returned.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
new_key_package(Device& device);

// The group's ratchet tree as the ratchet_tree extension encodes it (after
// load_group, which writes the join settings).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
export_ratchet_tree(Device& device, const std::string& group_id);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_KEY_PACKAGES_H_
