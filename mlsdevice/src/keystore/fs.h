// The few file-system facts the device library needs about a directory.
#ifndef QUV_MLSDEVICE_SRC_KEYSTORE_FS_H_
#define QUV_MLSDEVICE_SRC_KEYSTORE_FS_H_

#include <string>
#include <string_view>

namespace mlsdevice {

inline constexpr std::string_view kDeviceFileName = "device.json";
inline constexpr std::string_view kStoreFileName = "mls.sqlite";

// `dir` joined with `name` by the platform's rule. An empty `dir` names
// `name` relative to the working directory.
std::string join_path(std::string_view dir, std::string_view name);

// The path as SQLite must be given it so that it names that file: a
// relative path beginning with "file:" would otherwise be read as a URI
// (the engine may be built to read URIs even without the open flag).
std::string sqlite_path(const std::string& path);

// Whether the metadata of `path` can be read (it exists, whatever it is).
bool path_exists(const std::string& path);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_KEYSTORE_FS_H_
