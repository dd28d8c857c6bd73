// Pre-shared keys (RFC 9420 §8.4): the PreSharedKeyID structure and the
// psk_secret that chains a list of PSKs into the key schedule.
#ifndef QUV_MLS_SCHEDULE_PSK_H_
#define QUV_MLS_SCHEDULE_PSK_H_

#include <cstdint>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/secret.h"
#include "mls/codec/writer.h"
#include "mls/crypto/cipher_suite.h"

namespace mls {

enum class PskType : uint8_t { kExternal = 1, kResumption = 2 };

enum class ResumptionPskUsage : uint8_t {
  kApplication = 1,
  kReinit = 2,
  kBranch = 3,
};

// PreSharedKeyID. `psk_id` is used for external PSKs; `usage`,
// `psk_group_id` and `psk_epoch` for resumption PSKs. Decoding refuses the
// reserved and unknown PSK types and usages.
struct PreSharedKeyId {
  PskType psk_type = PskType::kExternal;
  Bytes psk_id;
  ResumptionPskUsage usage = ResumptionPskUsage::kApplication;
  Bytes psk_group_id;
  uint64_t psk_epoch = 0;
  Bytes psk_nonce;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<PreSharedKeyId> decode(Reader& r);
  bool operator==(const PreSharedKeyId&) const = default;
};

// One PSK with the secret value it names.
struct PskWithSecret {
  PreSharedKeyId id;
  Secret psk;
};

// psk_secret of RFC 9420 §8.4 over `psks` in order; Nh zero bytes when the
// list is empty. Fails when there are more than 65535 PSKs.
[[nodiscard]] Result<Secret> derive_psk_secret(
    const CipherSuite& suite, const std::vector<PskWithSecret>& psks);

}  // namespace mls

#endif  // QUV_MLS_SCHEDULE_PSK_H_
