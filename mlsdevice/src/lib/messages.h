// Application messages and commits of a stored group. Each operation runs
// its load, processing and writes in one write transaction, and stores the
// moved ratchets before it returns any bytes.
//
// A message whose header names another group or another epoch than the
// stored one is refused from the header and the stored group context alone,
// before the group is loaded: a commit of an epoch already passed costs a
// decode and one row, not a tree.
#ifndef QUV_MLSDEVICE_SRC_LIB_MESSAGES_H_
#define QUV_MLSDEVICE_SRC_LIB_MESSAGES_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "mlsdevice/src/lib/device.h"

namespace mlsdevice {

// Encrypts `plaintext` as a PrivateMessage (an MLSMessage) of the group's
// current epoch. The advanced sending ratchet is committed first, so no
// generation is ever used twice.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
seal_message(Device& device, const std::string& group_id,
             std::span<const std::uint8_t> plaintext);

// Decrypts an MLSMessage of the group and returns its application data.
// A Commit is merged and then reported as "commit applied; no application
// plaintext"; a proposal is dropped: "not an application message".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
open_message(Device& device, const std::string& group_id,
             std::span<const std::uint8_t> message);

// Processes and merges a Commit; gives the new epoch. Anything else:
// "not a commit" (an application message is consumed all the same, and so
// is the generation of a proposal in a PrivateMessage).
[[nodiscard]] std::expected<std::uint64_t, std::string> apply_commit(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> message);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_MESSAGES_H_
