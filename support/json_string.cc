/*
 * Appends a quoted JSON string literal in one pass over the bytes. In the HTML-safe mode, a byte
 * from 0x80 up starts a UTF-8 decode that copies, escapes or replaces the whole sequence; every
 * other byte is copied or escaped on its own.
 */
#include "support/json_string.h"

#include "support/utf8.h"

namespace support {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needs_escape(unsigned char c, JsonEscape mode) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  return mode == JsonEscape::kHtmlSafe && (c == '<' || c == '>' || c == '&');
}

}  // namespace

void append_json_string(std::string& out, std::string_view s, JsonEscape mode) {
  const bool html = mode == JsonEscape::kHtmlSafe;
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // In kControls mode, high bytes skip the decode and are copied raw, whether they form valid
    // UTF-8 or not.
    if (c >= 0x80 && html) {
      const Utf8Rune d = decode_utf8(s, i);
      if (!d.valid) {
        out += "\\ufffd";
      } else if (d.rune == 0x2028 || d.rune == 0x2029) {
        out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    ++i;
    if (!needs_escape(c, mode)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case '"':
      case '\\':
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

}  // namespace support
