#include "internal/crypto/body_codec.h"

#include "internal/base/text.h"

namespace quv::crypto {
namespace {
constexpr std::string_view kPrefix = "quv-body/";
}  // namespace

Result<std::string> Decode(std::string_view body) {
  if (!body.starts_with(kPrefix)) return std::string(body);
  const std::size_t lf = body.find('\n', kPrefix.size());
  if (lf == std::string_view::npos) return Fail("truncated quv-body header");
  const std::string_view codec =
      body.substr(kPrefix.size(), lf - kPrefix.size());
  if (codec != "1") return Fail("unknown body codec " + Quote(codec));
  return std::string(body.substr(lf + 1));
}

}  // namespace quv::crypto
