#include "mlsdevice/src/lib/messages.h"

#include "mls/group/state_store.h"
#include "mlsdevice/src/lib/groups.h"

namespace mlsdevice {
namespace {

using mls::group::ContentKind;

// The loaded state and what processing one message in it gave.
struct Loaded {
  mls::group::GroupState state;
  mls::group::Processed processed;
};

// Loads the group and processes one message in it (inside the caller's
// transaction).
std::expected<Loaded, std::string> load_and_process(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> message) {
  auto state = load_group(device, group_id);
  if (!state) return std::unexpected(state.error());
  auto processed = mls::group::process_message(*state, message);
  if (!processed) return std::unexpected(processed.error());
  return Loaded{std::move(*state), std::move(*processed)};
}

// Stores `state`, computed from the stored `previous`: unchanged rows are
// not rewritten.
std::expected<void, std::string> save(Device& device,
                                      const mls::group::GroupState& state,
                                      const mls::group::GroupState& previous) {
  return mls::group::save_group(device.provider().storage, state, &previous);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal_message(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> plaintext) {
  auto tx = begin_group_operation(device, group_id);
  if (!tx) return std::unexpected(tx.error());
  auto state = load_group(device, group_id);
  if (!state) return std::unexpected(state.error());
  auto sealed =
      mls::group::seal_application(*state, device_signer(device), plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto r = save(device, sealed->next, *state); !r)
    return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::move(sealed->message);
}

std::expected<std::vector<std::uint8_t>, std::string> open_message(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> message) {
  auto tx = begin_group_operation(device, group_id);
  if (!tx) return std::unexpected(tx.error());
  auto loaded = load_and_process(device, group_id, message);
  if (!loaded) {
    // The join settings written by the load still count.
    (void)tx->commit();
    return std::unexpected(loaded.error());
  }
  auto* processed = &loaded->processed;
  const auto& before = loaded->state;
  switch (processed->kind) {
    case ContentKind::kApplication: {
      if (auto r = save(device, processed->next, before); !r) {
        return std::unexpected(r.error());
      }
      if (auto r = tx->commit(); !r) return std::unexpected(r.error());
      return std::move(processed->application_data);
    }
    case ContentKind::kCommit: {
      auto merged =
          mls::group::merge_staged_commit(processed->next, *processed->commit);
      if (!merged) {
        // The decryption is recorded even though the merge failed.
        if (save(device, processed->next, before)) (void)tx->commit();
        return std::unexpected(merged.error());
      }
      if (auto r = save(device, *merged, before); !r)
        return std::unexpected(r.error());
      if (auto r = tx->commit(); !r) return std::unexpected(r.error());
      return std::unexpected("commit applied; no application plaintext");
    }
    case ContentKind::kProposal:
      // Received proposals are never queued here: keep the state as loaded.
      (void)tx->commit();
      return std::unexpected("not an application message");
  }
  return std::unexpected("unknown content");
}

std::expected<std::uint64_t, std::string> apply_commit(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> message) {
  auto tx = begin_group_operation(device, group_id);
  if (!tx) return std::unexpected(tx.error());
  auto loaded = load_and_process(device, group_id, message);
  if (!loaded) {
    (void)tx->commit();
    return std::unexpected(loaded.error());
  }
  auto* processed = &loaded->processed;
  const auto& before = loaded->state;
  if (processed->kind != ContentKind::kCommit) {
    // An application message is consumed: its decryption is recorded.
    if (processed->kind == ContentKind::kApplication) {
      if (auto r = save(device, processed->next, before); !r) {
        return std::unexpected(r.error());
      }
    }
    (void)tx->commit();
    return std::unexpected("not a commit");
  }
  auto merged =
      mls::group::merge_staged_commit(processed->next, *processed->commit);
  if (!merged) {
    if (save(device, processed->next, before)) (void)tx->commit();
    return std::unexpected(merged.error());
  }
  if (auto r = save(device, *merged, before); !r)
    return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return merged->epoch();
}

}  // namespace mlsdevice
