#include "internal/base/url.h"

namespace quv {

namespace {

bool keep(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Where the authority that begins at `at` ends: at the path, query or
// fragment, or at a byte that cannot be part of a URL written in a text.
std::size_t authorityEnd(std::string_view text, std::size_t at) {
  for (; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c <= ' ' || c == 0x7f) return at;
    switch (c) {
      case '/':
      case '?':
      case '#':
      case '"':
      case '\'':
      case '`':
      case '<':
      case '>':
      case '\\':
        return at;
      default:
        break;
    }
  }
  return at;
}

}  // namespace

std::string_view URLUserInfo(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at <= start) return {};
  return url.substr(start, at - start);
}

std::string RedactURLCredentials(std::string_view text,
                                 const std::vector<std::string>& urls) {
  std::string out(text);
  for (const std::string& url : urls) {
    const std::string_view secret = URLUserInfo(url);
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kRedacted.size())) {
      out.replace(at, secret.size(), kRedacted);
    }
  }
  for (std::size_t sep = out.find("://"); sep != std::string::npos;
       sep = out.find("://", sep + 3)) {
    const std::size_t start = sep + 3;
    const std::size_t end = authorityEnd(out, start);
    const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at <= start || at >= end) continue;
    if (std::string_view(out).substr(start, at - start) == kRedacted) continue;
    out.replace(start, at - start, kRedacted);
  }
  return out;
}

}  // namespace quv
