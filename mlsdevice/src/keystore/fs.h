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

// Whether the metadata of `path` can be read (it exists, whatever it is).
bool path_exists(const std::string& path);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_KEYSTORE_FS_H_
