/*
 * Translates a GroupDataType into the text kept in the data_type column of mls_group_data. It does
 * so by a linear search of a fixed table of twelve pairs, one for each enumerator.
 */
#include "mls/storage/group_data_type.h"

#include <array>
#include <utility>

namespace mls::storage {
namespace {

// These texts must match the CHECK list of mls_group_data; application_export_tree passes that
// check only once the second migration has run.
constexpr std::array<std::pair<GroupDataType, std::string_view>, 12> kNames{{
    {GroupDataType::kJoinGroupConfig, "join_group_config"},
    {GroupDataType::kTree, "tree"},
    {GroupDataType::kInterimTranscriptHash, "interim_transcript_hash"},
    {GroupDataType::kContext, "context"},
    {GroupDataType::kConfirmationTag, "confirmation_tag"},
    {GroupDataType::kGroupState, "group_state"},
    {GroupDataType::kMessageSecrets, "message_secrets"},
    {GroupDataType::kResumptionPskStore, "resumption_psk_store"},
    {GroupDataType::kOwnLeafIndex, "own_leaf_index"},
    {GroupDataType::kUseRatchetTreeExtension, "use_ratchet_tree_extension"},
    {GroupDataType::kGroupEpochSecrets, "group_epoch_secrets"},
    {GroupDataType::kApplicationExportTree, "application_export_tree"},
}};

}  // namespace

std::string_view group_data_type_name(GroupDataType type) {
  for (const auto& [t, name] : kNames) {
    if (t == type) return name;
  }
  // A value that matches no entry yields an empty view.
  return {};
}

}  // namespace mls::storage
