// UTF-8 decoding and encoding. A byte that does not start a valid sequence
// (overlong forms, surrogates and values past U+10FFFF included) decodes as
// U+FFFD of width 1.
#ifndef QUV_SUPPORT_UTF8_H_
#define QUV_SUPPORT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point.
struct Utf8Rune {
  char32_t rune = kReplacementChar;
  std::size_t size = 0;  // bytes consumed; 0 only at the end of the text
  // Whether the bytes were a valid sequence (false also for the end).
  bool valid = false;
};

// Decodes the code point that starts at byte `pos` of `s`.
Utf8Rune decode_utf8(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `r`; surrogates and values past U+10FFFF are
// written as U+FFFD.
void append_utf8(std::string& out, char32_t r);

// Whether all of `s` is valid UTF-8 (the empty text is).
bool is_valid_utf8(std::string_view s);

}  // namespace support

#endif  // QUV_SUPPORT_UTF8_H_
