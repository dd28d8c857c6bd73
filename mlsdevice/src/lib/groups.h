// Group ids, the two fixed group configurations, and loading, creating and
// reading the epoch of a device's groups.
//
// Every operation that loads a group writes the group's join settings back
// (so even reading the epoch writes to mls.sqlite). Operations that change a
// group run their load, work and writes in one write transaction.
#ifndef QUV_MLSDEVICE_SRC_LIB_GROUPS_H_
#define QUV_MLSDEVICE_SRC_LIB_GROUPS_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "mls/group/group.h"
#include "mls/group/join_config.h"
#include "mls/group/state_store.h"
#include "mlsdevice/src/lib/device.h"

namespace mlsdevice {

inline constexpr char kGroupIdLengthError[] =
    "group id must be 1\u2013128 bytes";

// The settings every loaded or joined group runs with: plaintext handshakes
// out, either form in, no padding, no past epochs or resumption PSKs, the
// ratchet-tree extension on, sender ratchet window 5 back and 1000 ahead.
mls::group::JoinConfig group_join_config();

// The configuration of a new group; reads the clock.
struct GroupCreateConfig {
  std::uint16_t cipher_suite = 0x0001;
  mls::group::LeafOptions leaf;  // lifetime now-3600 s .. now+84 days
  mls::group::JoinConfig join;
};
GroupCreateConfig group_create_config();

// Seconds since the Unix epoch, whole.
std::uint64_t now_seconds();

// The group id (a copy of the bytes); "group id must be 1–128 bytes" for
// an empty or longer id.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
group_id_from_bytes(std::span<const std::uint8_t> bytes);

// The engine's signer for this device; borrows the device.
mls::group::Signer device_signer(const Device& device);

// Checks the group id, then opens the write transaction that one group
// operation runs in; a refused id touches nothing.
[[nodiscard]] std::expected<mls::storage::Transaction, std::string>
begin_group_operation(Device& device, const std::string& group_id);

// One operation on a stored group, in one write transaction that covers its
// load, its work and its writes. The join settings that load_group writes
// are kept also when the operation fails after the load; the operation's own
// writes are kept only when all of them succeeded. Dropping the value
// unfinished rolls everything back. Must not outlive the device.
class GroupOperation {
 public:
  // Checks the id and takes the database's write lock.
  [[nodiscard]] static std::expected<GroupOperation, std::string> begin(
      Device& device, const std::string& group_id);

  // load_group inside the transaction.
  [[nodiscard]] std::expected<mls::group::GroupState, std::string> load(
      mls::group::TreeLoad tree = mls::group::TreeLoad::kFull);

  // Ends an operation that failed after a successful load: commits the load's
  // writes and gives `error` back.
  std::unexpected<std::string> fail(std::string error);

  // Further writes that belong with a save.
  using MoreWrites =
      std::function<std::expected<void, std::string>(mls::storage::Store&)>;

  // Stores `state`, computed from the loaded `previous`, runs `more`, and
  // commits. When a write fails, only the load's writes are committed.
  [[nodiscard]] std::expected<void, std::string> save_and_commit(
      const mls::group::GroupState& state,
      const mls::group::GroupState& previous, const MoreWrites& more = {});

  // Commits what the operation wrote so far.
  [[nodiscard]] std::expected<void, std::string> commit();

  Device& device() { return *device_; }
  const std::vector<std::uint8_t>& group_id() const { return id_; }
  const std::string& group_id_text() const { return id_text_; }

 private:
  GroupOperation(Device& device, std::string id_text,
                 std::vector<std::uint8_t> id, mls::storage::Transaction tx)
      : device_(&device),
        id_text_(std::move(id_text)),
        id_(std::move(id)),
        tx_(std::move(tx)) {}
  Device* device_;
  std::string id_text_;
  std::vector<std::uint8_t> id_;
  mls::storage::Transaction tx_;
};

// Succeeds when the device's signing key is the signature key of its own
// leaf in the group, as stored; otherwise what it signed could be verified
// by no member. A group without a stored own leaf (we were removed) passes:
// the engine refuses to send there. Run after load, before signing.
[[nodiscard]] std::expected<void, std::string> check_own_leaf_signer(
    GroupOperation& op);

// Loads a stored group and stores group_join_config as its join settings.
// Errors: the id rule, the storage's text, "no group " + id. With
// TreeLoad::kSkip the state serves sending and the epoch only.
[[nodiscard]] std::expected<mls::group::GroupState, std::string> load_group(
    Device& device, const std::string& group_id,
    mls::group::TreeLoad tree = mls::group::TreeLoad::kFull);

// Creates a group at epoch 0 with this device as its only member; refused
// when a group of that id is stored.
[[nodiscard]] std::expected<void, std::string> create_group(
    Device& device, const std::string& group_id);

// Loads the group, or creates it when the load fails for any reason, in
// one write transaction (what quv_mls_create_group does). Errors: those of
// create_group.
[[nodiscard]] std::expected<void, std::string> load_or_create_group(
    Device& device, const std::string& group_id);

// The group's epoch (after load_group, in a write transaction).
[[nodiscard]] std::expected<std::uint64_t, std::string> group_epoch(
    Device& device, const std::string& group_id);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_GROUPS_H_
