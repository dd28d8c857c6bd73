/*
 * Adds or removes a single member of a stored group with a Commit made by the device. begin_change
 * opens the group's write operation, loads the state, checks the device's own leaf and exports the
 * GroupInfo and tree of the current epoch. add_member and remove_member then build the Commit
 * against that state and merge it through merge_and_store, which either saves and commits the
 * operation or fails it. Every error after the operation opens is passed to op.fail on that same
 * operation. Only after that are the Commit and the pre-Commit exports returned.
 */
#include "mlsdevice/src/lib/membership.h"

#include <algorithm>

#include "mls/group/state_store.h"
#include "mlsdevice/src/lib/groups.h"
#include "support/try.h"

namespace mlsdevice {
namespace {

// Merges our pending commit and stores the new epoch, ending `op`.
std::expected<void, std::string> merge_and_store(
    GroupOperation& op, const mls::group::GroupState& pending,
    const mls::group::GroupState& loaded) {
  auto merged = mls::group::merge_pending_commit(pending);
  // If the merge fails, op.fail ends the operation with the error instead of saving anything.
  if (!merged) return op.fail(merged.error());
  return op.save_and_commit(*merged, loaded);
}

// A membership change under way: the group's write operation, its state as
// loaded, and the GroupInfo and tree of the epoch before the commit.
struct Change {
  GroupOperation op;
  mls::group::GroupState state;
  GroupInfoAndTree before;
};

// Opens `group_id` for a commit of ours, checks that our leaf is signed with
// the device key, and exports the epoch the commit starts from.
std::expected<Change, std::string> begin_change(Device& device,
                                                const std::string& group_id) {
  QUV_ASSIGN_OR_RETURN(GroupOperation op,
                       GroupOperation::begin(device, group_id));
  QUV_ASSIGN_OR_RETURN(mls::group::GroupState state, op.load());
  // The leaf check runs before any Commit is built, so a group whose own leaf is not signed with
  // the device key is refused up front.
  if (auto r = check_own_leaf_signer(op); !r) return op.fail(r.error());
  // The export uses the state as loaded, before the Commit, so the outputs describe the epoch the
  // Commit was made in.
  auto before = export_group_info_and_tree(state, device);
  if (!before) return op.fail(before.error());
  return Change{std::move(op), std::move(state), std::move(*before)};
}

}  // namespace

std::expected<GroupInfoAndTree, std::string> export_group_info_and_tree(
    const mls::group::GroupState& group, const Device& device) {
  // with_ratchet_tree=false keeps the tree out of the GroupInfo; the tree travels separately as
  // the second field.
  QUV_ASSIGN_OR_RETURN(
      auto info, mls::group::export_group_info(group, device_signer(device),
                                               /*with_ratchet_tree=*/false));
  return GroupInfoAndTree{std::move(info),
                          mls::group::export_ratchet_tree(group)};
}

std::expected<AddMemberOutput, std::string> add_member(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> key_package) {
  // Validation against the current time runs before the group is opened, so a KeyPackage that
  // fails costs no transaction.
  QUV_ASSIGN_OR_RETURN(
      mls::group::ValidKeyPackage valid,
      mls::group::validate_key_package(device.provider().crypto, key_package,
                                       now_seconds()));
  QUV_ASSIGN_OR_RETURN(Change change, begin_change(device, group_id));
  auto& [op, state, before] = change;
  const mls::group::ValidKeyPackage packages[] = {std::move(valid)};
  // force_path=true makes the Commit carry an UpdatePath, which an Add-only Commit does not
  // require.
  auto out = mls::group::add_members(state, device_signer(device), packages,
                                     /*force_path=*/true);
  if (!out) return op.fail(out.error());
  // A successful add with no Welcome is still treated as failure, because the new member would
  // have nothing to join from.
  if (!out->welcome) return op.fail("the commit carries no welcome");
  // merge_and_store ends the operation either way, so the bytes leave only once the new epoch is
  // committed.
  QUV_TRY(merge_and_store(op, out->next, state));
  return AddMemberOutput{std::move(out->commit), std::move(*out->welcome),
                         std::move(before.group_info),
                         std::move(before.ratchet_tree)};
}

std::expected<RemoveMemberOutput, std::string> remove_member(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> member_key) {
  QUV_ASSIGN_OR_RETURN(Change change, begin_change(device, group_id));
  auto& [op, state, before] = change;
  std::optional<mls::LeafIndex> leaf;
  // There is one entry per leaf in leaf order, and blank leaves are empty entries that the loop
  // skips.
  const auto leaves = mls::group::members(state);
  // The loop stops at the first match. Example: with the key at leaves 1 and 3, leaf 1 is removed.
  for (std::size_t i = 0; i < leaves.size() && !leaf; ++i) {
    if (!leaves[i]) continue;
    const auto& key = leaves[i]->signature_key;
    // The lengths are checked first, because std::equal alone would read past a shorter
    // member_key.
    if (key.size() == member_key.size() &&
        std::equal(key.begin(), key.end(), member_key.begin())) {
      leaf = leaves[i]->leaf_index;
    }
  }
  // Example: 64 bytes of hex text for a 32-byte key never match, since the lengths differ.
  if (!leaf) return op.fail("member not in the group");
  const mls::LeafIndex targets[] = {*leaf};
  auto out = mls::group::remove_members(state, device_signer(device), targets);
  if (!out) return op.fail(out.error());
  QUV_TRY(merge_and_store(op, out->next, state));
  return RemoveMemberOutput{std::move(out->commit),
                            std::move(before.group_info),
                            std::move(before.ratchet_tree)};
}

}  // namespace mlsdevice
