// JSON string literals as this code base writes them.
#ifndef QUV_SUPPORT_JSON_STRING_H_
#define QUV_SUPPORT_JSON_STRING_H_

#include <string>
#include <string_view>

namespace support {

// How much a JSON string literal escapes.
enum class JsonEscape {
  // '"' and '\' with a backslash; \b \f \n \r \t for those controls and
  // \u00xx for the other bytes below 0x20. Every other byte is copied as it
  // is (U+007F and invalid UTF-8 included).
  kControls,
  // kControls, and also "<", ">" and "&" as \u003c, \u003e and \u0026,
  // U+2028 and U+2029 as \u2028 and \u2029, and each byte that does not
  // start a valid UTF-8 sequence as \ufffd: the output of Go's encoding/json.
  kHtmlSafe,
};

// Appends `s` between double quotes, escaped as `mode` says.
void append_json_string(std::string& out, std::string_view s, JsonEscape mode);

}  // namespace support

#endif  // QUV_SUPPORT_JSON_STRING_H_
