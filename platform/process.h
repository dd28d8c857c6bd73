// Running other programs, with pipes to their standard streams.
#ifndef QUV_PLATFORM_PROCESS_H_
#define QUV_PLATFORM_PROCESS_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quv::platform {

// The path of the program `name`: a name with a separator is taken as it is;
// otherwise the first executable regular file of that name in a directory
// of PATH. Empty and relative PATH entries are skipped, so a program is
// never found in the current directory by accident. On Windows the name is
// tried with each extension of PATHEXT (".COM;.EXE" when unset), and a
// path given with a separator also gets them when it names no file; batch
// files (.bat, .cmd) are refused, since only cmd.exe could run them and it
// would reparse the arguments.
[[nodiscard]] Result<std::string> FindProgram(std::string_view name);

struct ProcessResult {
  // The exit status; -1 when ended by a signal (on Windows: an exit code
  // beyond INT_MAX, such as an unhandled exception's status).
  int ExitCode = -1;
  std::string Stdout;
  std::string Stderr;
};

// Runs argv[0] (resolved with FindProgram) with the arguments, no shell
// involved (on Windows the command line is quoted so that the C runtime's
// rules give every argument back unchanged), feeding `input` to its standard
// input while collecting its standard output and standard error, and waits for
// it to end. The child gets this process's environment without the variables
// named in `remove_env` (names compared exactly; on Windows, where names
// ignore case, ignoring case; the parent's own environment is left as it
// is). Fails when the program cannot be found or started, or a
// pipe fails.
[[nodiscard]] Result<ProcessResult> RunProcess(
    const std::vector<std::string>& argv, std::string_view input,
    const std::vector<std::string>& remove_env = {});

// Makes a write to a closed pipe fail with an error instead of ending the
// process. Called once at start.
void IgnoreBrokenPipe();
}  // namespace quv::platform

#endif  // QUV_PLATFORM_PROCESS_H_
