// Hexadecimal text for byte strings (lower-case on output).
#ifndef QUV_MLS_CODEC_HEX_H_
#define QUV_MLS_CODEC_HEX_H_

#include <string>
#include <string_view>

#include "mls/codec/bytes.h"

namespace mls {

// Returns the lower-case hex text of `bytes`.
std::string to_hex(ByteSpan bytes);

// Parses hex text (either case, no separators). Fails on an odd length or a
// character that is not a hex digit.
[[nodiscard]] Result<Bytes> from_hex(std::string_view text);

}  // namespace mls

#endif  // QUV_MLS_CODEC_HEX_H_
