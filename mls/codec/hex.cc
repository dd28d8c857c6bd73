/*
 * Adapts the support hex codec to the MLS Result type, mapping its error kinds to texts.
 */
#include "mls/codec/hex.h"

#include "support/hex.h"

namespace mls {

std::string to_hex(ByteSpan bytes) { return support::hex_encode(bytes); }

Result<Bytes> from_hex(std::string_view text) {
  auto bytes = support::hex_decode(text);
  if (bytes) return std::move(*bytes);
  // Any error other than odd length is reported as an invalid digit.
  return error(bytes.error() == support::HexError::kOddLength
                   ? "hex: odd length"
                   : "hex: invalid digit");
}

}  // namespace mls
