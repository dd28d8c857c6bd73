// UTF-8 decoding and encoding with the replacement rules the program uses
// everywhere: a byte that does not start a valid sequence (overlong forms,
// surrogates and values past U+10FFFF included) decodes as U+FFFD of width 1.
// The program's names for the shared support functions.
#ifndef QUV_INTERNAL_BASE_UTF8_H_
#define QUV_INTERNAL_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace quv {

inline constexpr char32_t kReplacementChar = support::kReplacementChar;

// rune, size (bytes consumed; 0 only at the end of the text) and valid
// (false for an invalid sequence and at the end).
using DecodedRune = support::Utf8Rune;

// Decodes the code point that starts at byte `pos` of `s`.
inline DecodedRune DecodeRune(std::string_view s, std::size_t pos) {
  return support::decode_utf8(s, pos);
}

// Appends the UTF-8 form of `r`; surrogates and values past U+10FFFF are
// written as U+FFFD.
inline void AppendRune(std::string& out, char32_t r) {
  support::append_utf8(out, r);
}

// Whether every byte of `s` belongs to a valid sequence.
inline bool IsValidUTF8(std::string_view s) {
  return support::is_valid_utf8(s);
}

// Appends the sequence that starts at byte `i` of `s` (i < s.size()) to
// `out`, or U+FFFD when it is not valid as DecodeRune reads it, and returns
// the number of bytes it covers.
std::size_t AppendValidRune(std::string& out, std::string_view s,
                            std::size_t i);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_UTF8_H_
