/*
 * Reads and changes the process's command line and environment through the C library. LookupEnv is
 * the base that Getenv and the ProcessEnv lambda build on. SetEnv and UnsetEnv check the name
 * before they call setenv or unsetenv. HomeDir reads $HOME through Getenv.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

#include "platform/internal.h"

namespace quv::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  // A null argv, or an argc of 0 or 1, gives no arguments; otherwise argv[0], the program's name,
  // is skipped.
  if (argc <= 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> LookupEnv(std::string_view name) {
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string Getenv(std::string_view name) {
  return LookupEnv(name).value_or(std::string());
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) { return Getenv(name); };
}

namespace {

bool validEnvName(std::string_view name) {
  // The two-character view puts NUL into the set beside '='; a plain literal would end at the NUL.
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) ==
                              std::string_view::npos;
}

}  // namespace

Status SetEnv(std::string_view name, std::string_view value) {
  if (!validEnvName(name) || value.find('\0') != std::string_view::npos) {
    return OSFailure("setenv", std::string(name), EINVAL);
  }
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return OSFailure("setenv", std::string(name), errno);
  }
  return {};
}

Status UnsetEnv(std::string_view name) {
  if (!validEnvName(name))
    return OSFailure("unsetenv", std::string(name), EINVAL);
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return OSFailure("unsetenv", std::string(name), errno);
  }
  return {};
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  // An empty $HOME counts as undefined, since Getenv returns "" for both.
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

}  // namespace quv::platform
