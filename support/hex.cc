#include "support/hex.h"

#include <array>

namespace support {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Digit values by byte; 0xff marks a byte that is not a hex digit.
constexpr std::array<std::uint8_t, 256> kDigitValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xff);
  for (int c = '0'; c <= '9'; ++c)
    table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) {
    table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    table[c - 'a' + 'A'] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return table;
}();

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  char* p = out.data();
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0x0f];
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, HexError> hex_decode(
    std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(HexError::kOddLength);
  std::vector<std::uint8_t> out(text.size() / 2);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Stored groups hold hundreds of kilobytes of hex: check the digits of the
  // whole text once (an OR of the table values) instead of one by one.
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kDigitValue[in[2 * i]];
    const std::uint8_t lo = kDigitValue[in[2 * i + 1]];
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0f));
  }
  if (bad & 0xf0) return std::unexpected(HexError::kInvalidDigit);
  return out;
}

int hex_digit_value(unsigned char c) {
  const std::uint8_t v = kDigitValue[c];
  return v == 0xff ? -1 : v;
}

}  // namespace support
