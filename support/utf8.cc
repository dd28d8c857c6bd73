/*
 * Decodes UTF-8 one sequence at a time: the lead byte fixes the length and the payload bits, then
 * each continuation byte is checked against a range, which rejects overlong forms, surrogates and
 * values past U+10FFFF before any value is built. Encoding picks its length from the code point,
 * and validation walks the text by the decoder's widths.
 */
#include "support/utf8.h"

namespace support {

Utf8Rune decode_utf8(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {kReplacementChar, 0, false};
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[pos + i]);
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t r = 0;
  // Narrowing the second byte alone suffices: with E0, the bytes E0 9F BF would build 0x7FF, a
  // value two bytes can hold, so E0 demands at least A0.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // C0 and C1 (always overlong), F5 to FF and lone continuation bytes land here.
    return {kReplacementChar, 1, false};
  }
  if (s.size() - pos <= need) return {kReplacementChar, 1, false};
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacementChar, 1, false};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1, true};
}

void append_utf8(std::string& out, char32_t r) {
  // Replacing first sends U+FFFD through the three-byte branch.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    // Here r is at most 0x10FFFF, so r >> 18 is at most 4 and the lead byte at most F4.
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII bytes skip the decoder call.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Rune d = decode_utf8(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

}  // namespace support
