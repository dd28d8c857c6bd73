#include "internal/quvenv/api_base.h"

#include <cctype>
#include <optional>

#include "internal/base/text.h"
#include "internal/platform/platform.h"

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

// The host name of an https URL (port and IPv6 brackets removed), "" when
// the URL has no host, or nullopt when it cannot be parsed.
std::optional<std::string> parseHostname(std::string_view url) {
  for (const char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;  // control character
  }
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@');
      at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else if (const std::size_t colon = host.rfind(':');
             colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    for (const char c : port.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;  // invalid port
    }
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9')) {
      continue;
    }
    if (c == '%') {
      const auto hex = [&](std::size_t k) {
        return k < host.size() &&
               std::isxdigit(static_cast<unsigned char>(host[k]));
      };
      if (!hex(i + 1) || !hex(i + 2)) return std::nullopt;
      i += 2;
      continue;
    }
    if (std::string_view("-._~!$&'()*+,;=:").find(static_cast<char>(c)) ==
        std::string_view::npos) {
      return std::nullopt;
    }
  }
  return ASCIILower(host);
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
  const std::string key = ASCIILower(TrimSpace(name));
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
