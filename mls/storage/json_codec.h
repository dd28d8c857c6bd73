// The value codec of mls.sqlite: every key and value goes into its column as
// a BLOB of compact JSON text, and comes back only from a BLOB holding exactly
// one JSON value (white space may follow it).
#ifndef QUV_MLS_STORAGE_JSON_CODEC_H_
#define QUV_MLS_STORAGE_JSON_CODEC_H_

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace mls::storage {

// Compact JSON text of `value` (no white space between tokens).
std::string encode_json(const nlohmann::json& value);

// Parses exactly one JSON value; anything but white space after it fails.
[[nodiscard]] std::expected<nlohmann::json, std::string> decode_json(
    std::string_view text);

// Bytes as a JSON string of lowercase hex digits, and back. from_hex_json
// refuses anything but a string of an even number of hex digits.
nlohmann::json hex_json(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
from_hex_json(const nlohmann::json& value);

}  // namespace mls::storage

#endif  // QUV_MLS_STORAGE_JSON_CODEC_H_
