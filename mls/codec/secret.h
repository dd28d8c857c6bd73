// Key material in the MLS library: the project's self-wiping byte buffer.
#ifndef QUV_MLS_CODEC_SECRET_H_
#define QUV_MLS_CODEC_SECRET_H_

#include "mls/codec/bytes.h"
#include "support/secret.h"

namespace mls {

// Key material; wiped when destroyed, assigned over or cleared (see
// support/secret.h).
using Secret = support::Secret;

}  // namespace mls

#endif  // QUV_MLS_CODEC_SECRET_H_
