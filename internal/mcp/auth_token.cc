// The token of a pasted sign-in link.
//
// A URL is checked the way the usual lenient parsers do (RFC 3986 syntax
// without its strictness): only what makes a text no URL at all fails,
// such as control characters, a bad percent escape, a colon before any
// scheme letter or in a first relative segment, or a malformed host or port.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/text.h"
#include "internal/mcp/auth.h"

namespace quv::mcp {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" starts an escape of two hex digits.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
      return false;
    i += 2;
  }
  return true;
}

bool validPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  return std::all_of(colon_port.begin() + 1, colon_port.end(), isDigit);
}

// Characters a host name may hold as they stand (RFC 3986 §3.2.2, with the
// sub-delims and brackets).
bool hostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"%").find(c) !=
         std::string_view::npos;
}

bool validHost(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (!validPort(host.substr(close + 1))) return false;
    name = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.rfind(':');
             colon != std::string_view::npos) {
    if (!validPort(host.substr(colon))) return false;
    name = host.substr(0, colon);
  }
  if (!std::all_of(name.begin(), name.end(), hostChar)) return false;
  // An escape in a host is an IPv6 zone's "%25" or a byte of a non-ASCII
  // name.
  if (!validEscapes(name)) return false;
  for (std::size_t i = name.find('%'); i != std::string_view::npos;
       i = name.find('%', i + 1)) {
    if (hexValue(name[i + 1]) < 8 && name.substr(i, 3) != "%25") return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) {
                       return isAlpha(c) || isDigit(c) ||
                              std::string_view("-._:~!$&'()*+,;=%@").find(c) !=
                                  std::string_view::npos;
                     }) &&
         validEscapes(s);
}

bool validAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return validHost(authority);
  return validUserinfo(authority.substr(0, at)) &&
         validHost(authority.substr(at + 1));
}

// The raw query of `text` read as a URL ("" when it has none), or nullopt
// when the text is no URL.
std::optional<std::string_view> rawQuery(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    return std::nullopt;
  }
  std::string_view rest = text;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!validEscapes(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  bool has_scheme = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      has_scheme = true;
      rest = rest.substr(i + 1);
    }
    break;
  }
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (has_scheme) return query;  // opaque: "mailto:x?token=..."
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((has_scheme || !rest.starts_with("///")) && rest.starts_with("//")) {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    if (!validAuthority(rest.substr(0, slash))) return std::nullopt;
    rest = slash == std::string_view::npos ? "" : rest.substr(slash);
  }
  if (!validEscapes(rest)) return std::nullopt;
  return query;
}

// Query-string decoding: "+" is a blank, "%XX" a byte; nullopt for a bad
// escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of parameter `name`; pairs with a ";" or a bad escape are
// skipped.
std::optional<std::string> queryValue(std::string_view query,
                                      std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const auto key = queryUnescape(pair.substr(0, eq));
    const auto value =
        queryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!key || !value) continue;
    if (*key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string MagicTokenFromInput(std::string_view input) {
  const std::string_view text = TrimSpace(input);
  if (text.find("token=") == std::string_view::npos) return std::string(text);
  const auto query = rawQuery(text);
  if (!query) return "";
  const auto value = queryValue(*query, "token");
  if (!value) return "";
  return std::string(TrimSpace(*value));
}

}  // namespace quv::mcp
