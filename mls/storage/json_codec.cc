#include "mls/storage/json_codec.h"

namespace mls::storage {

std::string encode_json(const nlohmann::json& value) {
  // Invalid UTF-8 in a string must not throw: replace is never reached for
  // our own values (hex and ASCII), but keeps the codec exception-free.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> decode_json(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected("stored value is not one JSON value");
  }
  return value;
}

nlohmann::json hex_json(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> from_hex_json(
    const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected("stored bytes are not a hex string");
  }
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() % 2 != 0) return std::unexpected("stored hex is odd length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(s[2 * i]);
    const int lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("stored hex is invalid");
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace mls::storage
