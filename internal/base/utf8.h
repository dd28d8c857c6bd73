// UTF-8 decoding and encoding with the replacement rules the program uses
// everywhere: a byte that does not start a valid sequence (overlong forms,
// surrogates and values past U+10FFFF included) decodes as U+FFFD of width 1.
#ifndef QUV_INTERNAL_BASE_UTF8_H_
#define QUV_INTERNAL_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune = kReplacementChar;
  std::size_t size = 0;  // bytes consumed; 0 only at the end of the text
  // Whether the bytes were a valid sequence (false also for the end).
  bool valid = false;
};

// Decodes the code point that starts at byte `pos` of `s`.
DecodedRune DecodeRune(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `r`; surrogates and values past U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Whether every byte of `s` belongs to a valid sequence.
bool IsValidUTF8(std::string_view s);

// `s` with every byte that does not start a valid sequence replaced by
// U+FFFD, as DecodeRune reads it; valid text is returned unchanged.
std::string ToValidUTF8(std::string_view s);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_UTF8_H_
