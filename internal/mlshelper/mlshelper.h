// The bridge from the program to MLS.
//
// Five operations, each deciding afresh from the directory named by
// QUV_MLS_DIR how it is served: a directory with "device.json" (any kind of
// entry) is served in-process by the device library; one with only a
// regular file "snapshot.bin" by running the sidecar program quv-mls. The
// bridge keeps no state between calls. Group ids are topic ids. Errors are
// fixed texts that callers wrap or ignore.
#ifndef QUV_INTERNAL_MLSHELPER_MLSHELPER_H_
#define QUV_INTERNAL_MLSHELPER_MLSHELPER_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quv::mlshelper {

using Bytes = std::vector<uint8_t>;

struct Sealed {
  Bytes Ciphertext;   // a TLS-encoded MLSMessage
  int64_t Epoch = 0;  // the group's epoch right after sealing
};

// Whether QUV_MLS_DIR, trimmed, is not empty.
bool Enabled();

// Seals an application message for the group.
[[nodiscard]] std::expected<Sealed, std::string> Seal(
    std::string_view group_id, std::span<const uint8_t> plaintext);

// Opens a received message of the group; the plaintext may be empty.
[[nodiscard]] std::expected<Bytes, std::string> Open(
    std::string_view group_id, std::span<const uint8_t> message);

// Joins a group from a Welcome; returns the id of the group joined.
[[nodiscard]] std::expected<std::string, std::string> JoinWelcome(
    std::span<const uint8_t> welcome);

// Applies a Commit to the group; returns the epoch after it.
[[nodiscard]] std::expected<int64_t, std::string> Apply(
    std::string_view group_id, std::span<const uint8_t> commit);

// Spans over text, for callers that hold bytes in a std::string.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace quv::mlshelper

#endif  // QUV_INTERNAL_MLSHELPER_MLSHELPER_H_
