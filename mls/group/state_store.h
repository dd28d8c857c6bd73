// Group states and key packages in mls.sqlite, through the storage layer.
//
// A group's state is split across the rows of mls_group_data (one per data
// type), its encryption key pairs in mls_epoch_keys_pairs, our own leaf
// node in mls_own_leaf_nodes and queued proposals in mls_proposals. Values
// are compact JSON: hex strings for bytes, and TLS encodings as one hex
// string. Secrets of earlier epochs are not kept, except the resumption PSKs
// that the join settings keep: saving a new epoch deletes the key pairs of
// the old one.
//
// These functions run no transaction of their own: the caller opens one
// write transaction around its load, its operation and its save.
#ifndef QUV_MLS_GROUP_STATE_STORE_H_
#define QUV_MLS_GROUP_STATE_STORE_H_

#include <optional>

#include "mls/codec/bytes.h"
#include "mls/group/group.h"
#include "mls/group/join_config.h"
#include "mls/storage/store.h"

namespace mls::group {

// Writes the whole state of a group, replacing what was stored for it.
// `previous`, when given, is the state this one was computed from and that
// is stored now: rows it shares unchanged (the ratchet tree, after an
// application message, and every row but the message secrets) are not
// written again, so sending and receiving do not rewrite the whole tree, nor
// the rows that did not change.
[[nodiscard]] Status save_group(storage::Store& store, const GroupState& state,
                                const GroupState* previous = nullptr);

// Whether load_group decodes the ratchet tree. Sending an application
// message and reading the epoch need none of it, and a large group's tree
// is most of the cost of a load. A state loaded without it serves
// seal_application, the accessors of GroupState and save_group only; every
// other operation refuses it. kLeaves keeps the tree as stored: an
// application message is opened with its sender's leaf alone, found
// without decoding the rest, and process_message decodes the whole tree
// only for a handshake message; the other operations refuse such a state.
enum class TreeLoad { kFull, kSkip, kLeaves };

// Reads the group of `group_id`; nullopt when none is stored. A row that is
// missing or does not decode is an error.
[[nodiscard]] Result<std::optional<GroupState>> load_group(
    storage::Store& store, ByteSpan group_id, TreeLoad tree = TreeLoad::kFull);

// Whether any state of `group_id` is stored.
[[nodiscard]] Result<bool> group_exists(storage::Store& store,
                                        ByteSpan group_id);

// Writes the join settings row of a group.
[[nodiscard]] Status save_join_config(storage::Store& store, ByteSpan group_id,
                                      const JoinConfig& config);

// Key package bundles by KeyPackageRef, with the encryption key pair also
// kept by its public key.
[[nodiscard]] Status save_key_package(storage::Store& store,
                                      const KeyPackageBundle& bundle);
[[nodiscard]] Result<std::optional<KeyPackageBundle>> load_key_package(
    storage::Store& store, ByteSpan ref);
[[nodiscard]] Status delete_key_package(storage::Store& store, ByteSpan ref);

}  // namespace mls::group

#endif  // QUV_MLS_GROUP_STATE_STORE_H_
