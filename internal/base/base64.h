// Standard base64 (RFC 4648 §4, with padding).
#ifndef QUV_INTERNAL_BASE_BASE64_H_
#define QUV_INTERNAL_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quv {

std::string Base64Encode(std::string_view data);

// Decodes padded standard base64. Fails on any other byte and on missing or
// misplaced padding, naming the byte offset of the problem. Unused low bits
// of the last symbol are not checked.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

// The same, but CR and LF anywhere in the text are skipped first.
[[nodiscard]] Result<std::string> Base64DecodeSkippingNewlines(
    std::string_view text);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_BASE64_H_
