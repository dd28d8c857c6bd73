// The subcommands login, logout and whoami.
//
// Each writes only to standard error; standard output stays empty. From the
// moment the name is known to be one of the three until the exit code is
// returned, an interrupt (Ctrl-C) does not end the process but cancels
// whatever the subcommand waits for: a request, the wait between polls, or
// the paste of a link.
#ifndef QUV_CMD_QUV_MCP_SUBCOMMAND_H_
#define QUV_CMD_QUV_MCP_SUBCOMMAND_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/line_reader.h"
#include "internal/mcp/auth.h"

namespace quv::cmd {

// Runs the subcommand `name` with the arguments after it and returns the
// process exit code: 0 success, 1 failure or interrupt, 2 unknown command
// or help.
int runSubcommand(std::string_view name, const std::vector<std::string>& args);

// One line of `in`, read on a second thread: the bytes up to and including
// the first line feed, or up to the end of input when that comes after at
// least one byte. Fails with "EOF" when the input ends at once, with the
// read error, or with the context's cancellation as soon as it comes; the
// reader thread is then left blocked on `in`, which it keeps alive, until
// the process ends.
[[nodiscard]] Result<std::string> readLine(const mcp::Context& ctx,
                                           std::shared_ptr<ByteReader> in);

}  // namespace quv::cmd

#endif  // QUV_CMD_QUV_MCP_SUBCOMMAND_H_
