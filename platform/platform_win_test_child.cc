// The child program of the Windows platform tests. The first argument
// chooses what it does:
//   lines      writes three lines to stdout (platform and C runtime) and one
//              to stderr
//   echo       copies standard input to standard output
//   both       copies standard input to standard output and standard error
//   args       writes each further argument followed by a NUL byte
//   exit N     writes "failing" to stderr and exits with N
//   env NAME.. writes NAME=VALUE, or NAME unset, a line for each
//   interrupt  watches for Ctrl-C, writes "ready", and writes "interrupted"
//              (exit 0) or "timeout" (exit 1)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/interrupt.h"

namespace {

using namespace quv::platform;

std::string readAll() {
  StdinReader in;
  std::string data;
  char buf[4096];
  while (true) {
    auto n = in.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

int run(const std::vector<std::string>& args) {
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "lines") {
    if (!WriteStdout("one\ntwo\n")) return 3;
    std::fputs("three\n", stdout);
    std::fflush(stdout);
    std::fputs("four\n", stderr);
    return 0;
  }
  if (mode == "echo" || mode == "both") {
    const std::string data = readAll();
    if (!WriteStdout(data)) return 3;
    if (mode == "both" && !WriteStderr(data)) return 3;
    return 0;
  }
  if (mode == "args") {
    std::string out;
    for (std::size_t i = 2; i < args.size(); ++i) {
      out += args[i];
      out.push_back('\0');
    }
    return WriteStdout(out) ? 0 : 3;
  }
  if (mode == "exit" && args.size() > 2) {
    (void)WriteStderr("failing\n");
    return std::atoi(args[2].c_str());
  }
  if (mode == "env") {
    std::string out;
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::optional<std::string> value = LookupEnv(args[i]);
      out += args[i] + (value ? "=" + *value : " unset") + "\n";
    }
    return WriteStdout(out) ? 0 : 3;
  }
  if (mode == "interrupt") {
    if (!WatchInterrupt()) return 4;
    if (!WriteStdout("ready\n")) return 3;
    const bool got = WaitForInterrupt(std::chrono::seconds(60));
    StopWatchingInterrupt();
    (void)WriteStdout(got ? "interrupted\n" : "timeout\n");
    return got ? 0 : 1;
  }
  (void)WriteStderr("usage: quv_platform_test_child MODE [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  UseBinaryStandardStreams();
  // The arguments as the program sees them: through Arguments, in UTF-8,
  // not in the ANSI code page's form.
  std::vector<std::string> args = {"child"};
  for (std::string& arg : Arguments(argc, argv)) args.push_back(std::move(arg));
  return run(args);
}
