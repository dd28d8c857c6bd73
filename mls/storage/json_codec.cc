#include "mls/storage/json_codec.h"

#include "mls/codec/hex.h"

namespace mls::storage {

std::string encode_json(const nlohmann::json& value) {
  // Invalid UTF-8 in a string must not throw: replace is never reached for
  // our own values (hex and ASCII), but keeps the codec exception-free.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// A JSON string of plain ASCII without escapes, the form of every stored
// hex value; taken without the general parser, which is slow on the
// hundreds of kilobytes of a large group's tree.
bool plain_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return false;
  }
  bool plain = true;
  for (const char c : text.substr(1, text.size() - 2)) {
    const auto u = static_cast<unsigned char>(c);
    plain &= u >= 0x20 && u < 0x80 && u != '"' && u != '\\';
  }
  return plain;
}

}  // namespace

std::expected<nlohmann::json, std::string> decode_json(std::string_view text) {
  if (plain_string(text)) {
    return nlohmann::json(std::string(text.substr(1, text.size() - 2)));
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected("stored value is not one JSON value");
  }
  return value;
}

nlohmann::json hex_json(std::span<const std::uint8_t> bytes) {
  return to_hex(bytes);
}

std::expected<std::vector<std::uint8_t>, std::string> from_hex_json(
    const nlohmann::json& value) {
  if (!value.is_string()) {
    return std::unexpected("stored bytes are not a hex string");
  }
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() % 2 != 0) return std::unexpected("stored hex is odd length");
  auto bytes = from_hex(s);
  if (!bytes) return std::unexpected("stored hex is invalid");
  return std::move(*bytes);
}

}  // namespace mls::storage
