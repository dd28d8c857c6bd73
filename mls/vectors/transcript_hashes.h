// Verifier of transcript-hashes.json: the confirmation tag and both
// transcript hashes after one commit (RFC 9420 §8.2).
#ifndef QUV_MLS_VECTORS_TRANSCRIPT_HASHES_H_
#define QUV_MLS_VECTORS_TRANSCRIPT_HASHES_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "mls/vectors/vectors.h"

namespace mls::vectors {

std::vector<CaseResult> verify_transcript_hashes(const nlohmann::json& cases);

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_TRANSCRIPT_HASHES_H_
