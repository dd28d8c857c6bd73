/*
 * Text helpers over UTF-8: tests for printable and space code points, quoting that escapes
 * non-printable and invalid input, Unicode-aware trimming, comparison by simple case folding, and
 * a filter that replaces control characters for terminals. Each walks its input with DecodeRune
 * and advances by the decoded size. The code-point tests use binary search over sorted range
 * tables.
 */
#include "internal/base/text.h"

#include <algorithm>
#include <cstdint>

#include "internal/base/unicode_tables.h"
#include "internal/base/utf8.h"

namespace quv {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The representative of the code point's simple case-folding orbit.
char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  const auto runs = unicode::FoldRuns();
  // upper_bound finds the first run that starts above r, so the run before it is the only one that
  // can hold r.
  const auto it = std::upper_bound(
      runs.begin(), runs.end(), r,
      [](char32_t v, const unicode::FoldRun& run) { return v < run.lo; });
  if (it == runs.begin()) return r;
  const unicode::FoldRun& run = *(it - 1);
  // Within a run, only every stride-th code point from lo folds, by adding delta. With stride 2, r
  // = lo + 1 is returned unchanged.
  if (r > run.hi || (r - run.lo) % run.stride != 0) return r;
  return static_cast<char32_t>(static_cast<int64_t>(r) + run.delta);
}

// Writes the low `digits` hex digits of v, most significant first; v 0x7F with 2 digits gives
// "7f".
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(v >> shift) & 0xF]);
  }
}

}  // namespace

bool IsPrint(char32_t r) {
  // Printable ASCII is answered directly. Anything else is searched for in the table, the same way
  // foldRune searches its runs.
  if (r >= 0x20 && r < 0x7F) return true;
  const auto ranges = unicode::PrintableRanges();
  const auto it = std::upper_bound(
      ranges.begin(), ranges.end(), r,
      [](char32_t v, const unicode::Range& g) { return v < g.lo; });
  return it != ranges.begin() && r <= (it - 1)->hi;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The switch lists the scattered space code points; U+2000 to U+200A is the only block.
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = DecodeRune(s, i);
    const char32_t r = d.rune;
    // An invalid sequence is shown as \x with the byte at i.
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const DecodedRune d = DecodeRune(s, start);
    if (!d.valid || !IsSpace(d.rune)) break;
    start += d.size;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t begin = end - 1;
    // Steps back over at most three continuation bytes, never past start, so the decode starts at
    // the last code point's first byte. If that sequence does not end exactly at end, it is not a
    // whole trailing space and trimming stops.
    while (begin > start && end - begin < 4 &&
           (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    const DecodedRune d = DecodeRune(s, begin);
    if (!d.valid || begin + d.size != end || !IsSpace(d.rune)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const DecodedRune x = DecodeRune(a, i);
    const DecodedRune y = DecodeRune(b, j);
    // Both strings are walked in step one code point at a time, so they can match even when folded
    // characters differ in encoded length.
    if (foldRune(x.rune) != foldRune(y.rune)) return false;
    i += x.size;
    j += y.size;
  }
  // The strings are equal only if both run out together; one being a prefix of the other is not
  // enough.
  return i == a.size() && j == b.size();
}

std::string TerminalSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    // C0 controls, DEL and C1 controls are treated alike, tab and LF included. Each of them, and
    // each invalid sequence, becomes one replacement character.
    const bool control = d.rune < 0x20 || (d.rune >= 0x7F && d.rune <= 0x9F);
    if (!d.valid || control) {
      AppendRune(out, kReplacementChar);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace quv
