// The kinds of per-group values in mls_group_data (its data_type column).
#ifndef QUV_MLS_STORAGE_GROUP_DATA_TYPE_H_
#define QUV_MLS_STORAGE_GROUP_DATA_TYPE_H_

#include <string_view>

namespace mls::storage {

enum class GroupDataType {
  kJoinGroupConfig,
  kTree,
  kInterimTranscriptHash,
  kContext,
  kConfirmationTag,
  kGroupState,
  kMessageSecrets,
  kResumptionPskStore,
  kOwnLeafIndex,
  kUseRatchetTreeExtension,
  kGroupEpochSecrets,
  kApplicationExportTree,  // accepted from schema version 2 on
};

// The data_type text, e.g. "join_group_config".
std::string_view group_data_type_name(GroupDataType type);

}  // namespace mls::storage

#endif  // QUV_MLS_STORAGE_GROUP_DATA_TYPE_H_
