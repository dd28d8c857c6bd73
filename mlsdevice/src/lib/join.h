// Joining a group from a Welcome made for one of the device's KeyPackages.
#ifndef QUV_MLSDEVICE_SRC_LIB_JOIN_H_
#define QUV_MLSDEVICE_SRC_LIB_JOIN_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "mlsdevice/src/lib/device.h"

namespace mlsdevice {

// Reads the Welcome (an MLSMessage, "expected a welcome" for another wire
// format), takes the ratchet tree from `ratchet_tree` when it is not empty
// or else from the Welcome, verifies and stores the group with
// group_join_config, and deletes the KeyPackage it used (unless
// last-resort). Refused when the group is already stored. Returns the
// group id; "group id is not utf-8" (the group stays stored) otherwise.
[[nodiscard]] std::expected<std::string, std::string> join_from_welcome(
    Device& device, std::span<const std::uint8_t> welcome,
    std::span<const std::uint8_t> ratchet_tree);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_JOIN_H_
