// device.json: the record that names a device (its identity and the hex
// public half of its Ed25519 signature key).
#ifndef QUV_MLSDEVICE_SRC_LIB_DEVICE_FILE_H_
#define QUV_MLSDEVICE_SRC_LIB_DEVICE_FILE_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mlsdevice {

struct DeviceFile {
  std::string identity;    // UTF-8 text
  std::string public_key;  // hex digits
};

// The record's text, byte for byte:
//   {\n  "identity": <json string>,\n  "public_key": <json string>\n}
// with no line feed after the brace. Strings use the standard short escapes,
// \u00xx for other control characters, and raw UTF-8 for everything else.
std::string device_file_to_json(const DeviceFile& file);

// Reads a record strictly: an object with exactly one "identity" and one
// "public_key" string (other members skipped, but well-formed), or an array
// of exactly those two strings; nesting of at most 127 levels; only space,
// tab, line feed and carriage return around the value. Errors are the
// reader's texts with the line and column of the fault.
[[nodiscard]] std::expected<DeviceFile, std::string> deserialize_device_file(
    std::span<const std::uint8_t> bytes);

// Lowercase hex, two digits a byte.
std::string encode_hex(std::span<const std::uint8_t> bytes);

// Hex text (either case) to bytes. "public key hex is odd length" for an odd
// number of characters, "public key hex is invalid" for a non-hex character.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
decode_public_key_hex(std::string_view text);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_DEVICE_FILE_H_
