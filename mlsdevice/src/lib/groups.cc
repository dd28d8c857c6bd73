/*
 * Builds the fixed group settings and runs load, create and epoch reads of a device's MLS groups
 * against its store. Group ids arrive as strings, are checked as raw bytes (1 to 128) and are
 * copied into byte vectors for the engine. Each operation first opens a write transaction through
 * begin_group_operation or GroupOperation::begin and does its reads and writes inside it.
 * load_group always writes group_join_config back as the group's join settings before returning
 * the state with that config applied. GroupOperation keeps the device, both forms of the id and
 * the transaction, so a caller can load, work, then either fail or save and commit.
 */
#include "mlsdevice/src/lib/groups.h"

#include <ctime>
#include <optional>

#include "mls/codec/hex.h"
#include "mls/codec/reader.h"
#include "mls/group/state_store.h"
#include "mls/tree/leaf_node.h"
#include "support/try.h"

namespace mlsdevice {

mls::group::JoinConfig group_join_config() {
  mls::group::JoinConfig c;
  c.outgoing_handshake = mls::group::WireFormatPolicy::kAlwaysPlaintext;
  c.incoming_handshake = mls::group::WireFormatPolicy::kMixed;
  c.padding_size = 0;
  c.past_epochs = 0;
  c.resumption_psks = 0;
  c.use_ratchet_tree_extension = true;
  c.out_of_order_tolerance = 5;
  c.max_forward_distance = 1000;
  return c;
}

// A clock before the epoch, or a failing time() that returns -1, gives 0 instead of wrapping to a
// huge unsigned value.
std::uint64_t now_seconds() {
  const std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

GroupCreateConfig group_create_config() {
  GroupCreateConfig c;
  c.leaf = mls::group::default_leaf_options(now_seconds());
  c.join = group_join_config();
  return c;
}

std::expected<std::vector<std::uint8_t>, std::string> group_id_from_bytes(
    std::span<const std::uint8_t> bytes) {
  // 1 to 128 bytes: an empty id and a 129-byte id are both refused with the same message.
  if (bytes.empty() || bytes.size() > 128) {
    return std::unexpected(kGroupIdLengthError);
  }
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

mls::group::Signer device_signer(const Device& device) {
  return mls::group::Signer{device.credential(), device.signer().private_key(),
                            device.signature_public_key()};
}

namespace {
// Views the string's bytes without copying; the span is valid only while `s` lives and is
// unchanged.
std::span<const std::uint8_t> text_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

std::expected<mls::storage::Transaction, std::string> begin_group_operation(
    Device& device, const std::string& group_id) {
  // Only the check matters here; the copied id is discarded.
  QUV_TRY(group_id_from_bytes(text_bytes(group_id)));
  return device.provider().storage.begin_write();
}

std::expected<GroupOperation, std::string> GroupOperation::begin(
    Device& device, const std::string& group_id) {
  QUV_ASSIGN_OR_RETURN(std::vector<std::uint8_t> id,
                       group_id_from_bytes(text_bytes(group_id)));
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx,
                       device.provider().storage.begin_write());
  return GroupOperation(device, group_id, std::move(id), std::move(tx));
}

std::expected<mls::group::GroupState, std::string> GroupOperation::load(
    mls::group::TreeLoad tree) {
  return load_group(*device_, id_text_, tree);
}

// The commit result is discarded so the caller gets the operation's error, not one from the
// commit; this keeps the join settings that load wrote.
std::unexpected<std::string> GroupOperation::fail(std::string error) {
  (void)tx_.commit();
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> GroupOperation::save_and_commit(
    const mls::group::GroupState& state, const mls::group::GroupState& previous,
    const MoreWrites& more) {
  // The first failing step is recorded and the rest are skipped; an empty `more` counts as
  // success.
  auto& store = device_->provider().storage;
  std::optional<std::string> error;
  {
    // A savepoint inside tx_, rolled back at the end of this scope unless
    // every write succeeded.
    auto writes = store.begin_write();
    if (!writes) {
      error = writes.error();
    } else if (auto r = mls::group::save_group(store, state, &previous); !r) {
      error = r.error();
    } else if (auto m = more ? more(store) : std::expected<void, std::string>{};
               !m) {
      error = m.error();
    } else if (auto c = writes->commit(); !c) {
      error = c.error();
    }
  }
  // Runs after the inner scope has ended, so the savepoint is already committed or rolled back
  // before the outer transaction is.
  if (error) return fail(std::move(*error));
  return commit();
}

std::expected<void, std::string> GroupOperation::commit() {
  return tx_.commit();
}

std::expected<void, std::string> check_own_leaf_signer(GroupOperation& op) {
  QUV_ASSIGN_OR_RETURN(
      const auto leaves,
      op.device().provider().storage.own_leaf_nodes(op.group_id()));
  // No stored own leaf passes; otherwise only the last entry is checked, and it must be a hex
  // string that decodes to exactly one leaf node.
  if (leaves.empty()) return {};
  const auto& stored = leaves.back();
  if (!stored.is_string()) return std::unexpected("stored own leaf: not hex");
  QUV_ASSIGN_OR_RETURN(const mls::Bytes encoded,
                       mls::from_hex(stored.get_ref<const std::string&>()));
  QUV_ASSIGN_OR_RETURN(const mls::LeafNode leaf,
                       mls::decode_all<mls::LeafNode>(encoded));
  if (leaf.signature_key != op.device().signature_public_key()) {
    return std::unexpected(
        "the device's signature key is not the key of its leaf in this group");
  }
  return {};
}

std::expected<mls::group::GroupState, std::string> load_group(
    Device& device, const std::string& group_id, mls::group::TreeLoad tree) {
  QUV_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> id,
                       group_id_from_bytes(text_bytes(group_id)));
  auto& store = device.provider().storage;
  QUV_ASSIGN_OR_RETURN(const std::optional<mls::group::GroupState> loaded,
                       mls::group::load_group(store, id, tree));
  // A missing group is an error here, not an empty result.
  if (!loaded) return std::unexpected("no group " + group_id);
  const auto config = group_join_config();
  // Written even on a read-only path, so the stored settings always match the config applied to
  // the returned state.
  QUV_TRY(mls::group::save_join_config(store, id, config));
  return mls::group::with_config(*loaded, config);
}

std::expected<void, std::string> create_group(Device& device,
                                              const std::string& group_id) {
  const GroupCreateConfig config = group_create_config();
  QUV_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> id,
                       group_id_from_bytes(text_bytes(group_id)));
  auto& store = device.provider().storage;
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx,
                       begin_group_operation(device, group_id));
  // The existence check and the save run in the same write transaction, so no other writer can
  // store the id between them.
  QUV_ASSIGN_OR_RETURN(const bool exists, mls::group::group_exists(store, id));
  if (exists) return std::unexpected("a group of this id is already stored");
  QUV_ASSIGN_OR_RETURN(const mls::group::GroupState state,
                       mls::group::create_group(device.provider().crypto, id,
                                                device_signer(device),
                                                config.leaf, config.join));
  QUV_TRY(mls::group::save_group(store, state));
  return tx.commit();
}

std::expected<void, std::string> load_or_create_group(
    Device& device, const std::string& group_id) {
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx,
                       begin_group_operation(device, group_id));
  // Any load error, not only a missing group, falls through to creation; create_group then opens
  // its own transaction inside this one.
  if (load_group(device, group_id)) return tx.commit();
  QUV_TRY(create_group(device, group_id));
  return tx.commit();
}

std::expected<std::uint64_t, std::string> group_epoch(
    Device& device, const std::string& group_id) {
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx,
                       begin_group_operation(device, group_id));
  QUV_ASSIGN_OR_RETURN(
      const mls::group::GroupState state,
      load_group(device, group_id, mls::group::TreeLoad::kSkip));
  // Committing keeps the join settings that load_group wrote.
  QUV_TRY(tx.commit());
  return state.epoch();
}

}  // namespace mlsdevice
