// Device mode: the bridge's operations served in-process by the device
// library through its C interface. Each takes the trimmed device directory.
#ifndef QUV_INTERNAL_MLSHELPER_DEVICE_MODE_H_
#define QUV_INTERNAL_MLSHELPER_DEVICE_MODE_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "internal/mlshelper/mlshelper.h"

namespace quv::mlshelper {

// The bridge's text for a C status of an operation ("seal", "epoch",
// "open", "join-welcome", "apply").
std::string ffiErr(std::string_view op, int status);

[[nodiscard]] std::expected<Sealed, std::string> deviceSeal(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> plaintext);
[[nodiscard]] std::expected<Bytes, std::string> deviceOpen(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> message);
[[nodiscard]] std::expected<std::string, std::string> deviceJoinWelcome(
    const std::string& dir, std::span<const uint8_t> welcome);
[[nodiscard]] std::expected<int64_t, std::string> deviceApply(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> commit);

}  // namespace quv::mlshelper

#endif  // QUV_INTERNAL_MLSHELPER_DEVICE_MODE_H_
