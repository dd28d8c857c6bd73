// Verifier of key-schedule.json: consecutive epochs of the key schedule, the
// GroupContext encoding, external_pub and one exporter output per epoch
// (RFC 9420 §8).
#ifndef QUV_MLS_VECTORS_KEY_SCHEDULE_H_
#define QUV_MLS_VECTORS_KEY_SCHEDULE_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

// One result per epoch of each case, named "<case> epoch <n>".
std::vector<CaseResult> verify_key_schedule(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_KEY_SCHEDULE_H_
