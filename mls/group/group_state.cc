// The accessors of GroupState and the operations that only read a state.
#include <utility>

#include "mls/group/epoch.h"
#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/schedule/key_schedule.h"

namespace mls::group {

const Bytes& GroupState::group_id() const { return data_->context.group_id; }
uint64_t GroupState::epoch() const { return data_->context.epoch; }
LeafIndex GroupState::own_leaf() const { return data_->own_leaf; }
bool GroupState::active() const { return data_->active; }
const JoinConfig& GroupState::config() const { return data_->config; }
// Returns a copy of the epoch authenticator's bytes taken out of the Secret wrapper; members in
// the same epoch should get equal values, which the tests compare to check that they agree.
Bytes GroupState::epoch_authenticator() const {
  return data_->secrets.epoch_authenticator.expose();
}
Bytes GroupState::tree_hash() const { return data_->context.tree_hash; }
bool GroupState::has_pending_commit() const {
  return data_->pending_commit != nullptr;
}
size_t GroupState::queued_proposal_count() const {
  return data_->proposals.size();
}

Result<Secret> GroupState::export_secret(std::string_view label,
                                         ByteSpan context,
                                         size_t length) const {
  // The result is derived from the current epoch's exporter secret, so the same label, context and
  // length give different bytes in each epoch.
  return mls_exporter(data_->suite, data_->secrets.exporter_secret, label,
                      context, length);
}

bool StagedCommit::removes_us() const { return data_->removes_us; }

LeafOptions default_leaf_options(uint64_t now_seconds) {
  LeafOptions o;
  // The validity window starts one hour in the past, clamped at zero so the unsigned subtraction
  // cannot wrap; for example, now_seconds = 1000 gives not_before = 0.
  o.not_before = now_seconds >= 3600 ? now_seconds - 3600 : 0;
  // 7,257,600 seconds is 84 days of validity after now.
  o.not_after = now_seconds + 7'257'600;
  return o;
}

GroupState with_config(const GroupState& state, const JoinConfig& config) {
  // The state's data is copied into fresh shared data, so the state passed in keeps its old
  // config.
  auto next = std::make_shared<detail::GroupData>(state.data());
  next->config = config;
  // The stored resumption PSKs are cut back to fit the new config's resumption_psks.
  detail::trim_resumption_psks(next->resumption_psks, config.resumption_psks);
  return GroupState(std::move(next));
}

std::vector<std::optional<Member>> members(const GroupState& state) {
  std::vector<std::optional<Member>> out;
  // A state with no tree has no members, so the list is empty.
  if (state.data().tree == nullptr) return out;
  const RatchetTree& tree = *state.data().tree;
  // Trailing blank leaves are not members; the list ends at the last one.
  uint32_t end = tree.leaf_count();
  while (end > 0 && tree.leaf(LeafIndex{end - 1}) == nullptr) --end;
  out.reserve(end);
  for (uint32_t i = 0; i < end; ++i) {
    const LeafNode* leaf = tree.leaf(LeafIndex{i});
    if (leaf == nullptr) {
      // A blank leaf before the end becomes an empty entry, so each list index equals its leaf
      // index.
      out.emplace_back();
      continue;
    }
    out.push_back(Member{LeafIndex{i}, leaf->credential.credential_type,
                         leaf->credential.identity, leaf->encryption_key,
                         leaf->signature_key});
  }
  return out;
}

Bytes export_ratchet_tree(const GroupState& state) {
  Writer w;
  // A state with no tree exports empty bytes.
  if (state.data().tree == nullptr) return {};
  state.data().tree->encode(w);
  return w.take();
}

}  // namespace mls::group
