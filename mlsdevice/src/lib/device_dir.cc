/*
 * Puts the device-directory helpers over the platform file calls. Each platform error becomes its
 * message text, and an exclusive write that finds an existing entry becomes Placement::kTaken
 * instead of an error.
 */
#include "mlsdevice/src/lib/device_dir.h"

#include <utility>

#include "mlsdevice/src/keystore/fs.h"
#include "platform/error.h"
#include "platform/files.h"

namespace mlsdevice {
namespace {

// Drops any success value and keeps only the error's message.
template <typename T>
std::expected<void, std::string> text_of(const quv::platform::Result<T>& r) {
  if (!r) return std::unexpected(r.error().message());
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::string& path, std::size_t max_bytes) {
  auto text = quv::platform::ReadRegularFile(path, max_bytes);
  if (!text) return std::unexpected(text.error().message());
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::expected<void, std::string> create_directories(const std::string& path) {
  // An empty path means the working directory, which already exists, so MkdirAll is not called.
  if (path.empty()) return {};
  return text_of(quv::platform::MkdirAll(path, 0700));
}

std::expected<Placement, std::string> write_file_exclusive(
    const std::string& dir, std::string_view name, std::string_view content) {
  const std::string target = join_path(dir, name);
  // The temporary prefix is "." plus the name, so writing device.json passes ".device.json.tmp-".
  auto placed = quv::platform::WriteFileExclusive(
      target, content, "." + std::string(name) + ".tmp-", 0600);
  if (placed) return Placement::kPlaced;
  // An existing entry is an expected outcome for the caller, not a failure, so it is returned as a
  // value.
  if (quv::platform::IsExist(placed.error())) return Placement::kTaken;
  return std::unexpected(placed.error().message());
}

std::expected<void, std::string> create_private_file(const std::string& path) {
  return text_of(quv::platform::CreateFileIfMissing(path, 0600));
}

bool remove_file(const std::string& path) {
  // The platform's error detail is dropped; only success or failure is reported.
  return quv::platform::Remove(path).has_value();
}

// Examples: "a/b/c" gives "a/b", "/x" gives "/", "x" gives "", and "a/" gives "a" because only the
// last slash counts.
std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace mlsdevice
