// Steps shared by creation, commits and joins: turning the secrets of a new
// epoch into a state's kept secrets, secret tree and transcript hashes.
#ifndef QUV_MLS_GROUP_EPOCH_H_
#define QUV_MLS_GROUP_EPOCH_H_

#include "mls/codec/bytes.h"
#include "mls/group/group_data.h"
#include "mls/schedule/key_schedule.h"

namespace mls::group::detail {

// Moves the secrets of a new epoch into `d` and builds its secret tree over
// the current tree's leaves. `d.context` must already be the new epoch's.
[[nodiscard]] Status install_epoch(GroupData& d, EpochSecrets secrets);

// The encoded GroupContext of `d`.
Bytes encoded_context(const GroupData& d);

// Looks up the private key of `node` in `d`, or nullptr.
const Secret* private_key(const GroupData& d, uint32_t node);

}  // namespace mls::group::detail

#endif  // QUV_MLS_GROUP_EPOCH_H_
