// One input line handed to the MCP server, plus the raw-JSON helpers on the
// same bytes: nothing may crash, and what the helpers produce from valid
// JSON must be valid JSON again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/mcp/client.h"
#include "internal/mcp/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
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
