// Start-up cost of the server: over many runs, the wall time from spawning
// the binary to its initialize answer, to its tools/list answer and to its
// exit after end of input, and the peak resident set size. Prints medians.
//
//   startup_bench [runs] [binary]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One run's times, each in milliseconds from just before the spawn, and the child's peak resident
// size as wait4 reports it.
struct Sample {
  double initialize_ms = 0, tools_ms = 0, exit_ms = 0;
  long max_rss_kib = 0;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

// Reads from `fd` into `buf` until it holds `lines` line feeds.
bool readLines(int fd, std::string& buf, int lines) {
  // The newline count covers the whole buffer, so a second call asking for 2 lines waits for just
  // one more; a read that returns zero or fails means the answer never came.
  char chunk[65536];
  while (std::count(buf.begin(), buf.end(), '\n') < lines) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool runOnce(const char* binary, char** env, Sample& s) {
  int in[2], out[2];
  // `in` feeds the child's standard input and `out` carries its standard output.
  if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child's standard error goes to /dev/null so its logging can never stall it on a full pipe.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(binary), nullptr};
  // The clock starts before posix_spawn, so every time includes creating the process.
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, binary, &actions, nullptr, argv, env);
  // Once spawned, the parent drops the child's pipe ends, so the child sees end of input as soon
  // as in[1] is closed.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return false;
  const std::string init =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
      "{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},"
      "\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
  // The initialized notification gets no answer, so after this write only one more line, the
  // tools/list answer, is expected.
  const std::string list =
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
  std::string buf;
  bool ok = ::write(in[1], init.data(), init.size()) ==
                static_cast<ssize_t>(init.size()) &&
            readLines(out[0], buf, 1);
  // Times are recorded even when a step failed; `ok` decides whether the run counts.
  s.initialize_ms = msSince(start);
  ok = ok &&
       ::write(in[1], list.data(), list.size()) ==
           static_cast<ssize_t>(list.size()) &&
       readLines(out[0], buf, 2);
  s.tools_ms = msSince(start);
  ::close(in[1]);
  // Drains the remaining output until the child closes it, so the child never blocks on a full
  // pipe before it exits.
  char rest[4096];
  while (::read(out[0], rest, sizeof rest) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  s.exit_ms = msSince(start);
  // On Linux ru_maxrss is in kilobytes.
  s.max_rss_kib = usage.ru_maxrss;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper middle: with 200 runs it returns element 100 of 0 to
  // 199.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 200 runs; a count that is not a number, or is zero or less, becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // Without a second argument the binary named by QUV_MCP_BINARY is run.
  const char* binary = argc > 2 ? argv[2] : QUV_MCP_BINARY;
  // A clean environment: no stored session, no keys.
  char home_template[] = "/tmp/quv-bench-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (home == nullptr) return 1;
  std::string home_var = std::string("HOME=") + home;
  // HOME is the only variable the child gets.
  char* env[] = {home_var.data(), nullptr};

  std::vector<double> init, tools, exit;
  std::vector<long> rss;
  for (int i = 0; i < runs; ++i) {
    Sample s;
    if (!runOnce(binary, env, s)) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    init.push_back(s.initialize_ms);
    tools.push_back(s.tools_ms);
    exit.push_back(s.exit_ms);
    rss.push_back(s.max_rss_kib);
  }
  ::rmdir(home);
  std::printf("runs: %d\n", runs);
  std::printf("initialize answered: %.2f ms (median)\n", median(init));
  std::printf("tools/list answered: %.2f ms (median)\n", median(tools));
  std::printf("exit after end of input: %.2f ms (median)\n", median(exit));
  std::printf("peak RSS: %.1f MiB (median)\n", median(rss) / 1024.0);
  return 0;
}
