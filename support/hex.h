// Hexadecimal text for byte strings: lower-case digits on output, either case
// on input.
#ifndef QUV_SUPPORT_HEX_H_
#define QUV_SUPPORT_HEX_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Why a hex text was refused.
enum class HexError { kOddLength, kInvalidDigit };

// Returns the lower-case hex text of `bytes`, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Parses hex text of either case, without separators. kOddLength for an odd
// number of characters (checked first), kInvalidDigit when any character is
// not a hex digit.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, HexError> hex_decode(
    std::string_view text);

// The value 0..15 of one hex digit, or -1 for any other byte.
int hex_digit_value(unsigned char c);

}  // namespace support

#endif  // QUV_SUPPORT_HEX_H_
