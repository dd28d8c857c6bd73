#include "internal/quvenv/api_base.h"

#include <cctype>
#include <optional>

#include "internal/base/text.h"
#include "platform/environment.h"
#include "support/ascii.h"

namespace quv::quvenv {

namespace {

constexpr std::string_view kScheme = "https://";

std::string_view hostOf(std::string_view base) {
  return base.substr(base.find("://") + 3);
}

std::string wantedHosts() {
  return std::string(hostOf(DevAPIBase())) + " or " +
         std::string(hostOf(ProdAPIBase()));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the percent escapes of a host, refusing what a URL may not hold
// there: a bad escape, an escaped ASCII byte other than "%25" (an IPv6
// zone), or a raw ASCII byte outside the letters, digits and the host's
// punctuation (RFC 3986 §3.2.2).
std::optional<std::string> unescapeHost(std::string_view host) {
  std::string out;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size()) return std::nullopt;
      const int hi = hexValue(host[i + 1]);
      const int lo = hexValue(host[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      if (hi < 8 && host.substr(i, 3) != "%25") return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) &&
        std::string_view("-._~!$&'()*+,;=:[]<>\"").find(c) ==
            std::string_view::npos) {
      return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

// Every "%" starts an escape of two hex digits.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

bool validPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port.front() != ':') return false;
  for (const char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(s[i]);
    if (u < 0x80 && !std::isalnum(u) &&
        std::string_view("-._:~!$&'()*+,;=@%").find(s[i]) ==
            std::string_view::npos) {
      return false;
    }
  }
  return validEscapes(s);
}

// The host name of an https URL (port and IPv6 brackets removed, escapes
// undone), "" when the URL has no host, or nullopt when it cannot be parsed.
std::optional<std::string> parseHostname(std::string_view url) {
  for (const char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;  // control character
  }
  // The fragment and the path must hold only well-formed escapes; the query
  // is not looked at.
  std::string_view rest = url.substr(kScheme.size());
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!validEscapes(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  rest = rest.substr(0, rest.find('?'));
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && !validEscapes(rest.substr(slash))) {
    return std::nullopt;
  }
  if (const std::size_t at = authority.rfind('@');
      at != std::string_view::npos) {
    if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!validPort(host.substr(close + 1))) return std::nullopt;
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.rfind(':');
             colon != std::string_view::npos) {
    if (!validPort(host.substr(colon))) return std::nullopt;
    host = host.substr(0, colon);
  }
  std::optional<std::string> name = unescapeHost(host);
  if (!name) return std::nullopt;
  return support::ascii_lower(*name);
}

}  // namespace

std::string_view ProdAPIBase() { return QUV_API_BASE_PROD; }
std::string_view DevAPIBase() { return QUV_API_BASE_DEV; }

std::string envOr(std::string_view name, std::string_view def) {
  const std::string value = platform::Getenv(name);
  const std::string_view trimmed = TrimSpace(value);
  return std::string(trimmed.empty() ? def : trimmed);
}

Result<Environment> Bases(std::string_view name) {
  const std::string key = support::ascii_lower(TrimSpace(name));
  if (key.empty() || key == "prod") {
    return Environment{"prod", std::string(ProdAPIBase())};
  }
  if (key == "dev") return Environment{"dev", std::string(DevAPIBase())};
  return Fail("unknown env " + Quote(name) + " (want dev or prod)");
}

Status ValidateHTTP(std::string_view base) {
  if (base.size() < kScheme.size() ||
      base.substr(0, kScheme.size()) != kScheme) {
    return Fail("http_base must be https:// (TLS only)");
  }
  // User information would travel as Basic credentials and show in logs;
  // it is refused before any message could quote it.
  const std::string_view authority =
      base.substr(kScheme.size(),
                  base.find_first_of("/?#", kScheme.size()) - kScheme.size());
  if (authority.find('@') != std::string_view::npos) {
    return Fail("http_base must not hold a user name or password");
  }
  const std::optional<std::string> host = parseHostname(base);
  if (!host || host->empty()) {
    return Fail("unknown host " + Quote(base) + " (want " + wantedHosts() +
                ")");
  }
  if (*host == hostOf(DevAPIBase()) || *host == hostOf(ProdAPIBase())) {
    return {};
  }
  return Fail("unknown host " + *host + " (want " + wantedHosts() + ")");
}

Result<std::string> APIBaseWithDefault(std::string_view def) {
  const std::string explicit_base = platform::Getenv("QUV_API_BASE");
  const std::string_view trimmed = TrimSpace(explicit_base);
  if (!trimmed.empty()) {
    const std::string_view base = TrimTrailingSlashes(trimmed);
    QUV_TRY(ValidateHTTP(base));
    return std::string(base);
  }
  QUV_ASSIGN_OR_RETURN(Environment env, Bases(envOr("QUV_ENV", def)));
  return env.APIBase;
}

}  // namespace quv::quvenv
