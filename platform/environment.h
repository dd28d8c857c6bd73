// The process's command line and environment, and the user's home.
#ifndef QUV_PLATFORM_ENVIRONMENT_H_
#define QUV_PLATFORM_ENVIRONMENT_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quv::platform {

// The program's arguments behind its name, in UTF-8: on POSIX `argv` as
// given; on Windows the process's wide command line, split as the C runtime
// splits it (the ANSI `argv` cannot carry every character), or `argv` if
// that fails.
std::vector<std::string> Arguments(int argc, char** argv);

// The variable's value, or nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The variable's value; "" when it is not set.
std::string Getenv(std::string_view name);
// A lookup function over the process environment (Getenv).
using EnvLookup = std::function<std::string(std::string_view)>;
EnvLookup ProcessEnv();

// Sets the variable to `value` in this process's environment (both the C
// runtime's copy and, on Windows, the system's), for children started
// later too. Not safe while another thread reads the environment: for
// set-up code and tests. Fails when the name is empty or holds '=' or NUL,
// or the value holds NUL.
[[nodiscard]] Status SetEnv(std::string_view name, std::string_view value);
// Removes the variable from this process's environment; a variable that is
// not set is no error. The same thread caveat and name rules as SetEnv.
[[nodiscard]] Status UnsetEnv(std::string_view name);

// The user's home directory: $HOME on POSIX; on Windows the user's profile
// directory (%USERPROFILE%, else the shell's profile folder). Fails when it
// is not defined.
[[nodiscard]] Result<std::string> HomeDir();
}  // namespace quv::platform

#endif  // QUV_PLATFORM_ENVIRONMENT_H_
