// File operations on a device directory, with owner-only modes: directories
// are created 0700 and files 0600. Errors are the platform's texts.
#ifndef QUV_MLSDEVICE_SRC_LIB_DEVICE_DIR_H_
#define QUV_MLSDEVICE_SRC_LIB_DEVICE_DIR_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mlsdevice {

// The largest device record read. The record is about a hundred bytes.
inline constexpr std::size_t kMaxDeviceFileSize = 64 * 1024;

// The whole content of `path` when it is a regular file (links followed) of
// at most `max_bytes`. Never waits: a FIFO, socket or device node fails at
// once, as does a larger file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
read_regular_file(const std::string& path, std::size_t max_bytes);

// Creates `path` and its missing parents with mode 0700; an existing
// directory is fine. An empty path is the working directory.
[[nodiscard]] std::expected<void, std::string> create_directories(
    const std::string& path);

// What write_file_exclusive did with the name.
enum class Placement {
  kPlaced,  // the file is in place with the content given
  kTaken,   // an entry of that name exists (a dangling link included);
            // nothing changed
};

// Places `dir`/`name` with `content` (mode 0600) only when no entry of that
// name exists, so that a reader sees no file or the whole one. Errors are
// the platform's texts for other failures.
[[nodiscard]] std::expected<Placement, std::string> write_file_exclusive(
    const std::string& dir, std::string_view name, std::string_view content);

// Creates an empty file of mode 0600 unless `path` exists; through a
// dangling link, its target is created so.
[[nodiscard]] std::expected<void, std::string> create_private_file(
    const std::string& path);

// Removes a file; the result says whether it did.
bool remove_file(const std::string& path);

// The parent directory of a path ("" when it has none).
std::string parent_directory(const std::string& path);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_DEVICE_DIR_H_
