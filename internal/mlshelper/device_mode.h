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

// The bridge's text for a non-zero C status of an operation ("seal",
// "epoch", "open", "join-welcome", "apply").
std::string ffiErr(std::string_view op, int status);

// Copies an output block of the device library into the bridge's memory and
// releases the block with quv_mls_free (exactly once, whatever the outcome).
// Length 0 gives empty bytes whatever the pointer; a null pointer or a
// length above 2^31-1 fails with "quv-mls: bad output buffer".
[[nodiscard]] std::expected<Bytes, std::string> takeBuf(unsigned char* p,
                                                        unsigned long long len);

// An epoch of the C interface as a signed 64-bit value; above 2^63-1 it
// fails with `failure`.
[[nodiscard]] std::expected<int64_t, std::string> boundEpoch(
    unsigned long long epoch, std::string_view failure);

// The four operations. Each first needs "device.json" in `dir` (else "no
// device in this directory"); a text holding a zero byte is refused as an
// invalid argument of the operation before any C call.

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
