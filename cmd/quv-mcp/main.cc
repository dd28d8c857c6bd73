// quv-mcp: the MCP server of the Quv messaging service, and its sign-in
// subcommands.
#include <exception>
#include <string>
#include <vector>

#include "cmd/quv-mcp/startup.h"
#include "internal/base/logger.h"
#include "platform/console.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  quv::platform::UseBinaryStandardStreams();
  try {
    const std::vector<std::string> args = quv::platform::Arguments(argc, argv);
    return quv::cmd::Main(args);
  } catch (const std::exception& e) {
    quv::Log(std::string("quv-mcp: internal error: ") + e.what());
  } catch (...) {
    quv::Log("quv-mcp: internal error");
  }
  return 1;
}
