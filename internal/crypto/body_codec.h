// The body codec: a message body may begin with the header "quv-body/",
// a codec name and a line feed. Decode strips it.
#ifndef QUV_INTERNAL_CRYPTO_BODY_CODEC_H_
#define QUV_INTERNAL_CRYPTO_BODY_CODEC_H_

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quv::crypto {

// The content of `body`: the bytes after the header for codec "1", or the
// body unchanged when it does not begin with the header. Fails with
// "truncated quv-body header" when the header has no line feed, and with
// "unknown body codec %q" for any other codec name, the empty one included.
[[nodiscard]] Result<std::string> Decode(std::string_view body);

}  // namespace quv::crypto

#endif  // QUV_INTERNAL_CRYPTO_BODY_CODEC_H_
