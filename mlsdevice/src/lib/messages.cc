#include "mlsdevice/src/lib/messages.h"

#include <algorithm>
#include <optional>

#include "mls/codec/hex.h"
#include "mls/codec/reader.h"
#include "mls/framing/mls_message.h"
#include "mls/group/state_store.h"
#include "mls/schedule/group_context.h"
#include "mlsdevice/src/lib/groups.h"
#include "support/try.h"

namespace mlsdevice {
namespace {

using mls::group::ContentKind;
using mls::group::GroupState;
using mls::group::Processed;

// What a PublicMessage or PrivateMessage names in the clear (RFC 9420 §6.2,
// §6.3).
struct FramingHeader {
  mls::Bytes group_id;
  std::uint64_t epoch = 0;
  bool is_private = false;
};

// The header of the MLSMessage at the front of `message`, read alone: the
// version, the wire format and the group id and epoch that both framings
// begin with. nullopt for any other wire format and for a header that does
// not read; the rest is decoded, and judged, by processing.
std::optional<FramingHeader> framing_header(
    std::span<const std::uint8_t> message) {
  mls::Reader reader(message);
  auto version = reader.read_u16();
  if (!version || *version != mls::kProtocolVersionMls10) return std::nullopt;
  auto wire_format = reader.read_u16();
  if (!wire_format) return std::nullopt;
  const bool is_private = *wire_format == mls::kWireFormatPrivateMessage;
  if (!is_private && *wire_format != mls::kWireFormatPublicMessage) {
    return std::nullopt;
  }
  auto group_id = reader.read_opaque();
  if (!group_id) return std::nullopt;
  auto epoch = reader.read_u64();
  if (!epoch) return std::nullopt;
  return FramingHeader{std::move(*group_id), *epoch, is_private};
}

// The stored group context alone: one row, not the whole group. nullopt
// when it is absent or does not read back.
std::optional<mls::GroupContext> stored_context(GroupOperation& op) {
  auto row = op.device().provider().storage.read_group_data(
      op.group_id(), mls::storage::GroupDataType::kContext);
  if (!row || !row->has_value() || !(*row)->is_string()) return std::nullopt;
  auto bytes = mls::from_hex((*row)->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  auto context = mls::decode_all<mls::GroupContext>(*bytes);
  if (!context) return std::nullopt;
  return std::move(*context);
}

// Why a message cannot be processed in the stored group, judged from its
// header and the stored context: it names another group, or an epoch other
// than the current one (no secrets of other epochs are kept). Such a
// message, a stale commit handed over again above all, is refused without
// loading the group or decrypting anything. nullopt when the message has to
// go the whole way.
std::optional<std::string> header_mismatch(GroupOperation& op,
                                           const FramingHeader& header) {
  auto context = stored_context(op);
  if (!context) return std::nullopt;
  if (header.group_id != context->group_id) return "message of another group";
  if (header.epoch == context->epoch) return std::nullopt;
  return "message of epoch " + std::to_string(header.epoch) +
         ", the group is at epoch " + std::to_string(context->epoch);
}

// Ends an operation whose message was refused from its header: the load
// it skipped would have rewritten the join settings, so that happens here.
std::unexpected<std::string> refuse(GroupOperation& op, std::string why) {
  QUV_TRY(mls::group::save_join_config(op.device().provider().storage,
                                       op.group_id(), group_join_config()));
  return op.fail(std::move(why));
}

// A received proposal is dropped, never queued. A PrivateMessage that
// carried it has spent its generation all the same, so the advanced
// receiving ratchet is stored, without the proposal.
std::expected<void, std::string> drop_proposal(GroupOperation& op,
                                               const Processed& processed,
                                               const GroupState& before,
                                               bool decrypted) {
  if (!decrypted) return op.commit();
  auto& store = op.device().provider().storage;
  auto kept = store.queued_proposals(op.group_id());
  if (!kept) return op.fail(kept.error());
  const auto& id = op.group_id();
  return op.save_and_commit(
      processed.next, before,
      [&](mls::storage::Store& s) -> std::expected<void, std::string> {
        QUV_ASSIGN_OR_RETURN(const auto now, s.queued_proposals(id));
        for (const auto& [ref, proposal] : now) {
          const bool was_kept =
              std::any_of(kept->begin(), kept->end(),
                          [&ref](const auto& k) { return k.first == ref; });
          if (was_kept) continue;
          QUV_TRY(s.remove_proposal(id, ref));
        }
        return {};
      });
}

// Loads the group and processes `message` in it; on a failure after the
// load the operation is ended.
struct Loaded {
  GroupState before;
  Processed processed;
};
std::expected<Loaded, std::string> load_and_process(
    GroupOperation& op, std::span<const std::uint8_t> message,
    mls::group::TreeLoad tree = mls::group::TreeLoad::kFull) {
  QUV_ASSIGN_OR_RETURN(GroupState before, op.load(tree));
  auto processed = mls::group::process_message(before, message);
  if (!processed) return op.fail(processed.error());
  return Loaded{std::move(before), std::move(*processed)};
}

// Merges a staged Commit and stores the new epoch. A failed merge still
// stores what processing recorded (a decrypted PrivateMessage).
std::expected<GroupState, std::string> merge_and_store(GroupOperation& op,
                                                       const Loaded& loaded) {
  auto merged = mls::group::merge_staged_commit(loaded.processed.next,
                                                *loaded.processed.commit);
  if (!merged) {
    (void)op.save_and_commit(loaded.processed.next, loaded.before);
    return std::unexpected(merged.error());
  }
  QUV_TRY(op.save_and_commit(*merged, loaded.before));
  return std::move(*merged);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal_message(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> plaintext) {
  QUV_ASSIGN_OR_RETURN(GroupOperation op,
                       GroupOperation::begin(device, group_id));
  // Sending needs no ratchet tree.
  QUV_ASSIGN_OR_RETURN(const GroupState state,
                       op.load(mls::group::TreeLoad::kSkip));
  if (auto r = check_own_leaf_signer(op); !r) return op.fail(r.error());
  auto sealed =
      mls::group::seal_application(state, device_signer(device), plaintext);
  if (!sealed) return op.fail(sealed.error());
  // The moved sending ratchet is committed before the bytes leave.
  QUV_TRY(op.save_and_commit(sealed->next, state));
  return std::move(sealed->message);
}

std::expected<std::vector<std::uint8_t>, std::string> open_message(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> message) {
  QUV_ASSIGN_OR_RETURN(GroupOperation op,
                       GroupOperation::begin(device, group_id));
  const auto header = framing_header(message);
  if (header) {
    if (auto why = header_mismatch(op, *header)) return refuse(op, *why);
  }
  // An application message needs only its sender's leaf of the tree.
  QUV_ASSIGN_OR_RETURN(
      Loaded loaded,
      load_and_process(op, message, mls::group::TreeLoad::kLeaves));
  Processed& processed = loaded.processed;
  switch (processed.kind) {
    case ContentKind::kApplication:
      QUV_TRY(op.save_and_commit(processed.next, loaded.before));
      return std::move(processed.application_data);
    case ContentKind::kCommit:
      QUV_TRY(merge_and_store(op, loaded));
      return std::unexpected("commit applied; no application plaintext");
    case ContentKind::kProposal:
      QUV_TRY(drop_proposal(op, processed, loaded.before,
                            !header || header->is_private));
      return std::unexpected("not an application message");
  }
  return op.fail("unknown content");
}

std::expected<std::uint64_t, std::string> apply_commit(
    Device& device, const std::string& group_id,
    std::span<const std::uint8_t> message) {
  QUV_ASSIGN_OR_RETURN(GroupOperation op,
                       GroupOperation::begin(device, group_id));
  const auto header = framing_header(message);
  if (header) {
    if (auto why = header_mismatch(op, *header)) return refuse(op, *why);
  }
  QUV_ASSIGN_OR_RETURN(Loaded loaded, load_and_process(op, message));
  Processed& processed = loaded.processed;
  if (processed.kind == ContentKind::kApplication) {
    // Consumed: its decryption is recorded, its plaintext dropped.
    QUV_TRY(op.save_and_commit(processed.next, loaded.before));
    return std::unexpected("not a commit");
  }
  if (processed.kind == ContentKind::kProposal) {
    QUV_TRY(drop_proposal(op, processed, loaded.before,
                          !header || header->is_private));
    return std::unexpected("not a commit");
  }
  QUV_ASSIGN_OR_RETURN(const GroupState merged, merge_and_store(op, loaded));
  return merged.epoch();
}

}  // namespace mlsdevice
