/*
 * Routes each of the four MLS operations to one of two back ends, choosing afresh on every call
 * from the directory named by QUV_MLS_DIR. Each public function reads and trims that variable and
 * fails with a fixed text when it is blank. It then asks isSnapshot whether the directory selects
 * the sidecar and passes the same arguments either to the sidecar functions or to the device
 * functions. Nothing is cached, so changing the variable or the directory's contents between calls
 * switches the mode.
 */
#include "internal/mlshelper/mlshelper.h"

#include "internal/base/text.h"
#include "internal/mlshelper/device_mode.h"
#include "internal/mlshelper/sidecar.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"

namespace quv::mlshelper {
namespace {

// Read on every call rather than once, so a change to the variable takes effect at the next
// operation; surrounding white space is dropped, and text that is only white space counts as
// unset.
std::string dir() {
  return std::string(TrimSpace(platform::Getenv("QUV_MLS_DIR")));
}

// Sidecar mode when the directory has no "device.json" of any kind and a
// regular file "snapshot.bin"; device mode otherwise.
bool isSnapshot(const std::string& d) {
  // Any successful Stat picks device mode, whether device.json is a file or a directory. Because
  // this check comes first, a directory that holds both names goes to the device back end.
  if (platform::Stat(platform::JoinPath({d, "device.json"}))) return false;
  auto snapshot = platform::Stat(platform::JoinPath({d, "snapshot.bin"}));
  return snapshot && snapshot->IsRegular;
}

constexpr std::string_view kNotSet = "QUV_MLS_DIR is not set";

}  // namespace

bool Enabled() { return !dir().empty(); }

std::expected<Sealed, std::string> Seal(std::string_view group_id,
                                        std::span<const uint8_t> plaintext) {
  const std::string d = dir();
  if (d.empty()) return std::unexpected(std::string(kNotSet));
  if (isSnapshot(d)) return sidecarSeal(d, group_id, plaintext);
  return deviceSeal(d, group_id, plaintext);
}

std::expected<Bytes, std::string> Open(std::string_view group_id,
                                       std::span<const uint8_t> message) {
  const std::string d = dir();
  if (d.empty()) return std::unexpected(std::string(kNotSet));
  if (isSnapshot(d)) return sidecarOpen(d, group_id, message);
  return deviceOpen(d, group_id, message);
}

std::expected<std::string, std::string> JoinWelcome(
    std::span<const uint8_t> welcome) {
  const std::string d = dir();
  if (d.empty()) return std::unexpected(std::string(kNotSet));
  if (isSnapshot(d)) return sidecarJoinWelcome(d, welcome);
  return deviceJoinWelcome(d, welcome);
}

std::expected<int64_t, std::string> Apply(std::string_view group_id,
                                          std::span<const uint8_t> commit) {
  const std::string d = dir();
  if (d.empty()) return std::unexpected(std::string(kNotSet));
  if (isSnapshot(d)) return sidecarApply(d, group_id, commit);
  return deviceApply(d, group_id, commit);
}

}  // namespace quv::mlshelper
