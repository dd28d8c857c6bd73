// Device mode. Until the device library's C interface is linked here, each
// operation stops after its device check with the text of a failed call.
#include "internal/mlshelper/device_mode.h"

#include "internal/platform/platform.h"

namespace quv::mlshelper {
namespace {

constexpr int kInvalidArgument = 1;  // QUV_MLS_INVALID_ARGUMENT
constexpr int kFailed = 2;           // QUV_MLS_FAILED

std::expected<void, std::string> haveDevice(const std::string& dir) {
  if (!platform::Stat(platform::JoinPath({dir, "device.json"}))) {
    return std::unexpected(std::string("no device in this directory"));
  }
  return {};
}

}  // namespace

std::string ffiErr(std::string_view op, int status) {
  if (status == kInvalidArgument) {
    return "mls " + std::string(op) + ": invalid argument";
  }
  if (op == "open") {
    return "cannot decrypt: this device is not in the group, or its local "
           "state is behind the topic";
  }
  return "mls " + std::string(op) + " failed";
}

std::expected<Sealed, std::string> deviceSeal(
    const std::string& dir, std::string_view /*group_id*/,
    std::span<const uint8_t> plaintext) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  if (plaintext.empty()) {
    return std::unexpected(std::string("quv-mls seal: empty body"));
  }
  return std::unexpected(ffiErr("seal", kFailed));
}

std::expected<Bytes, std::string> deviceOpen(
    const std::string& dir, std::string_view /*group_id*/,
    std::span<const uint8_t> /*message*/) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  return std::unexpected(ffiErr("open", kFailed));
}

std::expected<std::string, std::string> deviceJoinWelcome(
    const std::string& dir, std::span<const uint8_t> /*welcome*/) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  return std::unexpected(ffiErr("join-welcome", kFailed));
}

std::expected<int64_t, std::string> deviceApply(
    const std::string& dir, std::string_view /*group_id*/,
    std::span<const uint8_t> /*commit*/) {
  if (auto ok = haveDevice(dir); !ok) return std::unexpected(ok.error());
  return std::unexpected(ffiErr("apply", kFailed));
}

}  // namespace quv::mlshelper
