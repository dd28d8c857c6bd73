// Server mode's start-up: flags, credentials, the stored session, QUV_KEYS,
// and the run of the MCP server on the standard streams.
#ifndef QUV_CMD_QUV_MCP_STARTUP_H_
#define QUV_CMD_QUV_MCP_STARTUP_H_

#include <string>
#include <string_view>
#include <vector>

namespace quv::cmd {

// The whole program: `args` without the program name. Returns the exit
// code: 0 for the version, help or the end of input, 1 for a failed
// start-up or a failed read, 2 for bad flags, else the subcommand's code.
int Main(const std::vector<std::string>& args);

// The session token stored for `api_base`, or "" (logging why when the
// file exists but is not used).
std::string storedSession(std::string_view api_base);

// `path` with $NAME and ${NAME} replaced by the variables' values ("" when
// unset). A "$" not followed by a name, and an unclosed "${", stay as they
// are.
std::string expandEnv(std::string_view path);

// The topic id as the start-up line shows it: up to 8 bytes whole, a
// longer one as its first 8 bytes and "…".
std::string shortTopic(std::string_view topic);

}  // namespace quv::cmd

#endif  // QUV_CMD_QUV_MCP_STARTUP_H_
