// The key and nonce that protect a PrivateMessage's sender data
// (RFC 9420 §6.3.2).
#ifndef QUV_MLS_SCHEDULE_SENDER_DATA_H_
#define QUV_MLS_SCHEDULE_SENDER_DATA_H_

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "mls/crypto/cipher_suite.h"

namespace mls {

struct SenderDataKey {
  Secret key;
  Secret nonce;
};

// Derives the sender-data key and nonce from the epoch's sender_data_secret
// and the message's content ciphertext, of which the first Nh bytes (or all,
// when shorter) are the sample.
[[nodiscard]] Result<SenderDataKey> sender_data_key(
    const CipherSuite& suite, const Secret& sender_data_secret,
    ByteSpan ciphertext);

}  // namespace mls

#endif  // QUV_MLS_SCHEDULE_SENDER_DATA_H_
