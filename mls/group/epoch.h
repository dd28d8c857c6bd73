// Steps shared by creation, commits and joins: turning the secrets of a new
// epoch into a state's kept secrets, secret tree and transcript hashes.
#ifndef QUV_MLS_GROUP_EPOCH_H_
#define QUV_MLS_GROUP_EPOCH_H_

#include <cstdint>
#include <map>

#include "mls/codec/bytes.h"
#include "mls/group/group_data.h"
#include "mls/schedule/key_schedule.h"
#include "mls/schedule/psk.h"

namespace mls::group::detail {

// Moves the secrets of a new epoch into `d` and builds its secret tree over
// the current tree's leaves. `d.context` must already be the new epoch's.
[[nodiscard]] Status install_epoch(GroupData& d, EpochSecrets secrets);

// Gives `next`, the state of the epoch after `d`, the resumption PSKs that
// `d` kept together with `d`'s own, cut to what next.config keeps.
void carry_resumption_psks(const GroupData& d, GroupData& next);

// Drops the oldest kept resumption PSKs beyond `limit`.
void trim_resumption_psks(std::map<uint64_t, Secret>& psks, uint32_t limit);

// The secret of a resumption PSK that `d` can supply: usage application, the
// group of `d`, and the current epoch or one whose PSK `d` kept. nullptr for
// any other.
const Secret* resumption_psk(const GroupData& d, const PreSharedKeyId& id);

// The encoded GroupContext of `d`.
Bytes encoded_context(const GroupData& d);

// Looks up the private key of `node` in `d`, or nullptr.
const Secret* private_key(const GroupData& d, NodeIndex node);

}  // namespace mls::group::detail

#endif  // QUV_MLS_GROUP_EPOCH_H_
