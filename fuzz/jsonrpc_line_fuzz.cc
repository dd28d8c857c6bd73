// One input line handed to the MCP server, plus the raw-JSON helpers on the
// same bytes: nothing may crash, and what the helpers produce from valid
// JSON must be valid JSON again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/mcp/client.h"
#include "internal/mcp/server.h"

namespace {

// The line's bytes as a text handed over in pieces of a size taken from its
// first byte, so that the pieces split characters anywhere.
class PiecewiseText final : public quv::JsonSource {
 public:
  explicit PiecewiseText(std::string_view text) : text_(text) {}
  quv::Status WriteText(const quv::ByteSink& sink) const override {
    const std::size_t piece =
        text_.empty() ? 1 : 1 + static_cast<unsigned char>(text_[0]) % 7;
    for (std::size_t at = 0; at < text_.size(); at += piece) {
      QUV_TRY(sink(text_.substr(at, piece)));
    }
    return {};
  }
  quv::Status WriteCompact(const quv::ByteSink& sink) const override {
    return sink(quv::CompactJSON(text_, true));
  }

 private:
  std::string_view text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // A text composed in pieces is written as the same text held whole.
  auto held = quv::EncodeJSON(quv::JsonValue::String(std::string(line)));
  auto made = quv::EncodeJSON(
      quv::JsonValue::StringFrom(std::make_shared<PiecewiseText>(line)));
  if (!held || !made || *held != *made) std::abort();
  if (quv::ValidJSON(line)) {
    if (!quv::ValidJSON(quv::CompactJSON(line, true))) std::abort();
    if (!quv::ValidJSON(quv::IndentJSON(line, "", "  "))) std::abort();
    std::string indented;
    quv::AppendIndentedJSON(indented, line, "  ", "  ");
    if (indented != quv::IndentJSON(quv::CompactJSON(line, true), "  ", "  ")) {
      std::abort();
    }
  }
  // No base: a tool that would call the service fails before sending.
  static quv::mcp::Client client;
  std::string out;  // the response line, as its pieces arrive
  quv::mcp::Server server(client, "t_fuzz", [&](std::string_view bytes) {
    out += bytes;
    return quv::Status();
  });
  server.handle(line);
  if (!out.empty() &&
      (out.back() != '\n' || !quv::ValidJSON(out.substr(0, out.size() - 1)))) {
    std::abort();
  }
  return 0;
}
