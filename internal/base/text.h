// Text helpers with the exact rules of the program's formats and messages.
#ifndef QUV_INTERNAL_BASE_TEXT_H_
#define QUV_INTERNAL_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace quv {

// `s` in double quotes with escapes (the %q of the program's messages): \"
// and \\, the short escapes \a \b \f \n \r \t \v, \xNN for other ASCII
// controls and for bytes that are not valid UTF-8, \uNNNN or \UNNNNNNNN for
// other code points that do not print; printable text, non-ASCII included,
// stays as it is.
std::string Quote(std::string_view s);

// Whether the code point prints as itself in Quote.
bool IsPrint(char32_t r);

// Whether the code point is white space: ASCII \t \n \v \f \r and blank,
// U+0085, U+00A0 and the Unicode space separators, line and paragraph
// separators.
bool IsSpace(char32_t r);

// `s` without leading and trailing white space (IsSpace). Returns a view
// into `s`.
std::string_view TrimSpace(std::string_view s);

// `s` without any number of trailing "/".
std::string_view TrimTrailingSlashes(std::string_view s);

// Whether the two texts are equal under simple Unicode case folding (so "K"
// matches the Kelvin sign and "s" the long s). Bytes that are not valid
// UTF-8 compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

// `s` fit to be shown on a terminal: every C0 control (tabs and line feeds
// included), DEL, C1 control (U+0080 to U+009F) and byte that is not valid
// UTF-8 becomes U+FFFD, so that text from elsewhere cannot move the cursor,
// clear the screen or retitle the window. Other text is kept as it is.
std::string TerminalSafe(std::string_view s);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_TEXT_H_
