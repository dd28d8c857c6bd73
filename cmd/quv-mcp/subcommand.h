// The subcommands login, logout and whoami.
#ifndef QUV_CMD_QUV_MCP_SUBCOMMAND_H_
#define QUV_CMD_QUV_MCP_SUBCOMMAND_H_

#include <string>
#include <string_view>
#include <vector>

namespace quv::cmd {

// Runs the subcommand `name` with the arguments after it and returns the
// process exit code: 0 success, 1 failure or interrupt, 2 unknown command
// or help. Writes only to standard error.
int runSubcommand(std::string_view name, const std::vector<std::string>& args);

}  // namespace quv::cmd

#endif  // QUV_CMD_QUV_MCP_SUBCOMMAND_H_
