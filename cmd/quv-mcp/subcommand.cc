// First version: no subcommand is served yet, so every name is unknown.
#include "cmd/quv-mcp/subcommand.h"

#include <cstdio>

#include "internal/base/text.h"

namespace quv::cmd {

int runSubcommand(std::string_view name,
                  const std::vector<std::string>& /*args*/) {
  const std::string line = "quv-mcp: unknown command " + Quote(name) +
                           " (want login, logout, or whoami)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

}  // namespace quv::cmd
