#include "internal/base/text.h"

#include "internal/base/utf8.h"

namespace quv {

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct runeRange {
  char32_t lo, hi;
};

// Code points that do not print: controls, format characters, separators
// other than the ASCII blank, surrogates, private use and noncharacters.
constexpr runeRange kNotPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x40000, 0xDFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
};

// The representative of the code point's simple case-folding orbit (the
// lower-case member for the scripts that have case).
char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  switch (r) {
    case 0x00B5:
      return 0x03BC;  // micro sign
    case 0x0178:
      return 0x00FF;
    case 0x017F:
      return 's';  // long s
    case 0x1E9E:
      return 0x00DF;  // capital sharp s
    case 0x212A:
      return 'k';  // Kelvin sign
    case 0x212B:
      return 0x00E5;  // Angstrom sign
    case 0x2126:
      return 0x03C9;  // Ohm sign
    case 0x0345:
    case 0x1FBE:
      return 0x03B9;
    case 0x03C2:
      return 0x03C3;  // final sigma
    case 0x03D0:
      return 0x03B2;
    case 0x03D1:
    case 0x03F4:
      return 0x03B8;
    case 0x03D5:
      return 0x03C6;
    case 0x03D6:
      return 0x03C0;
    case 0x03F0:
      return 0x03BA;
    case 0x03F1:
      return 0x03C1;
    case 0x03F5:
      return 0x03B5;
    case 0x0386:
      return 0x03AC;
    case 0x038C:
      return 0x03CC;
    case 0x04C0:
      return 0x04CF;
    case 0x1E9B:
      return 0x1E61;
    default:
      break;
  }
  const auto evenPair = [&](char32_t lo, char32_t hi) {
    return r >= lo && r <= hi && (r - lo) % 2 == 0;
  };
  if (evenPair(0x0100, 0x012E) || evenPair(0x0132, 0x0136) ||
      evenPair(0x0139, 0x0147) || evenPair(0x014A, 0x0176) ||
      evenPair(0x0179, 0x017D) || evenPair(0x0460, 0x0480) ||
      evenPair(0x048A, 0x04BE) || evenPair(0x04C1, 0x04CD) ||
      evenPair(0x04D0, 0x052E) || evenPair(0x1E00, 0x1E94) ||
      evenPair(0x1EA0, 0x1EFE)) {
    return r + 1;
  }
  if (r >= 0x0388 && r <= 0x038A) return r + 0x25;
  if (r >= 0x038E && r <= 0x038F) return r + 0x3F;
  if ((r >= 0x0391 && r <= 0x03A1) || (r >= 0x03A3 && r <= 0x03AB))
    return r + 0x20;
  if (r >= 0x0400 && r <= 0x040F) return r + 0x50;
  if (r >= 0x0410 && r <= 0x042F) return r + 0x20;
  if (r >= 0x0531 && r <= 0x0556) return r + 0x30;
  if (r >= 0x2160 && r <= 0x216F) return r + 0x10;
  if (r >= 0x24B6 && r <= 0x24CF) return r + 0x1A;
  if (r >= 0x2C00 && r <= 0x2C2F) return r + 0x30;
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 0x20;
  if (r >= 0x10400 && r <= 0x10427) return r + 0x28;
  return r;
}

void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(v >> shift) & 0xF]);
  }
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r >= 0x20 && r < 0x7F) return true;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // noncharacters
  for (const runeRange& g : kNotPrintable) {
    if (r >= g.lo && r <= g.hi) return false;
  }
  return r <= 0x10FFFF;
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
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = DecodeRune(s, i);
    const char32_t r = d.rune;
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
    if (foldRune(x.rune) != foldRune(y.rune)) return false;
    i += x.size;
    j += y.size;
  }
  return i == a.size() && j == b.size();
}

std::string ASCIILower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quv
