// Adding and removing members of a stored group. The Commit is merged into
// the stored group (one write transaction) before any bytes are returned.
#ifndef QUV_MLSDEVICE_SRC_LIB_MEMBERSHIP_H_
#define QUV_MLSDEVICE_SRC_LIB_MEMBERSHIP_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "mls/group/group.h"
#include "mlsdevice/src/lib/device.h"

namespace mlsdevice {

using ByteString = std::vector<std::uint8_t>;

// Every member is non-empty on success. group_info and ratchet_tree describe
// the epoch in which the Commit was made (before it).
struct AddMemberOutput {
  ByteString commit;      // MLSMessage (PublicMessage)
  ByteString welcome;     // MLSMessage (Welcome)
  ByteString group_info;  // MLSMessage (GroupInfo, no ratchet_tree ext.)
  ByteString ratchet_tree;
};
struct RemoveMemberOutput {
  ByteString commit;
  ByteString group_info;
  ByteString ratchet_tree;
};
struct GroupInfoAndTree {
  ByteString group_info;
  ByteString ratchet_tree;
};

// Validates the bare KeyPackage (before the group is looked at), then adds
// its member with an UpdatePath and merges the Commit.
[[nodiscard]] std::expected<AddMemberOutput, std::string> add_member(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> key_package);

// Removes the first leaf (in leaf order, blanks counted) whose signature
// public key equals `member_key` ("member not in the group" when none), and
// merges the Commit.
[[nodiscard]] std::expected<RemoveMemberOutput, std::string> remove_member(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> member_key);

// The signed GroupInfo (without the ratchet_tree extension) and the ratchet
// tree of a loaded group.
[[nodiscard]] std::expected<GroupInfoAndTree, std::string>
export_group_info_and_tree(const mls::group::GroupState& group,
                           const Device& device);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_MEMBERSHIP_H_
