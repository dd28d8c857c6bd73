// File operations on a device directory, with owner-only modes: directories
// are created 0700 and files 0600. Errors are the platform's texts.
#ifndef QUV_MLSDEVICE_SRC_LIB_DEVICE_DIR_H_
#define QUV_MLSDEVICE_SRC_LIB_DEVICE_DIR_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mlsdevice {

// The whole content of a regular file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file(
    const std::string& path);

// Creates `path` and its missing parents with mode 0700; an existing
// directory is fine. An empty path is the working directory.
[[nodiscard]] std::expected<void, std::string> create_directories(
    const std::string& path);

// Writes `content` to `dir`/`name` through a temporary file in the same
// directory (mode 0600), fsynced and renamed into place, so that a crash
// leaves either the old file or the whole new one.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(
    const std::string& dir, std::string_view name, std::string_view content);

// Creates an empty file of mode 0600 unless `path` exists.
[[nodiscard]] std::expected<void, std::string> create_private_file(
    const std::string& path);

// Removes a file; the result says whether it did.
bool remove_file(const std::string& path);

// The parent directory of a path ("" when it has none).
std::string parent_directory(const std::string& path);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_DEVICE_DIR_H_
