// Peak memory of the server for one large answer: for each answer shape,
// starts a fake service (big_answer_fake.mjs) whose answer is about `mib`
// MiB, runs the server against it for one tools/call, reads the answer
// line and reports the server's peak resident set size (getrusage of the
// child) next to the answer's size and the goal: at most three times the
// answer and 64 MiB. Exits with 3 when a shape misses the goal.
//
//   answer_memory_bench [mib=200] [runs=3]
//   [shapes=titles,zeros,objects,members]
//                       [binary]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Starts `args` with piped standard input and output; stderr is kept, or
// discarded when `quiet`.
bool spawnPiped(const std::vector<std::string>& args,
                const std::vector<std::string>& env, Child& c,
                bool quiet = false) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int rc = ::posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(),
                                envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return rc == 0;
}

// Reads one line (LF included, or to the end) from `fd`, keeping at most
// `keep` bytes of its start in `head`; returns the line's length and sets
// `found` when `needle` occurs in it.
std::size_t readLine(int fd, std::string& head, std::size_t keep,
                     std::string_view needle = {}, bool* found = nullptr) {
  static char chunk[1 << 16];
  std::size_t total = 0;
  std::string window;  // the last bytes of the line, then the new ones
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return total;
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    const std::size_t lf = got.find('\n');
    const std::string_view part =
        got.substr(0, lf == got.npos ? got.size() : lf + 1);
    if (head.size() < keep) head.append(part.substr(0, keep - head.size()));
    total += part.size();
    if (found != nullptr && !*found) {
      window.append(part);
      *found = window.find(needle) != std::string::npos;
      if (window.size() > needle.size()) {
        window.erase(0, window.size() - needle.size());
      }
    }
    if (lf != got.npos) return total;
  }
}

// The text of the string member `key` of a flat JSON line, or "".
std::string member(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  std::size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  if (line[at] == '"') {
    const std::size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  const std::size_t end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

struct Sample {
  std::size_t line_bytes = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

// Runs the server for `request`; ok when it answered with a line holding
// `expect` and exited cleanly.
Sample runOnce(const std::string& binary, const std::vector<std::string>& env,
               const std::string& request, std::string_view expect) {
  Sample s;
  Child c;
  if (!spawnPiped({binary}, env, c, true)) return s;
  std::string head;
  const bool sent = ::write(c.in, request.data(), request.size()) ==
                    static_cast<ssize_t>(request.size());
  bool found = false;
  s.line_bytes = sent ? readLine(c.out, head, 256, expect, &found) : 0;
  ::close(c.in);
  char rest[4096];
  while (::read(c.out, rest, sizeof rest) > 0) {
  }
  ::close(c.out);
  int status = 0;
  rusage usage{};
  ::wait4(c.pid, &status, 0, &usage);
  s.max_rss_kib = usage.ru_maxrss;
  s.ok = sent && found && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!s.ok) std::fprintf(stderr, "answer began: %s\n", head.c_str());
  return s;
}

struct Shape {
  const char* name;
  const char* tool;       // the tool called
  const char* arguments;  // its arguments, JSON
  const char* expect;     // what the answer line holds
};

// list_envelopes of an answer over one line's worth is a failed result
// that gives the size (any tool result counts, so that builds from before
// the line limit can be measured too); publish shows the id of its answer.
constexpr Shape kShapes[] = {
    {"titles", "list_envelopes", R"({"topic_id":"t_mem"})",
     "\"result\":{\"content\""},
    {"zeros", "list_envelopes", R"({"topic_id":"t_mem"})",
     "\"result\":{\"content\""},
    {"objects", "list_envelopes", R"({"topic_id":"t_mem"})",
     "\"result\":{\"content\""},
    {"members", "publish", R"({"topic_id":"t_mem","body":"hi"})",
     "\"id\":\"m_big\""},
};

struct Figures {
  double answer_mib = 0;
  double line_mib = 0;
  double idle_mib = 0;
  double peak_mib = 0;
};

// Runs one shape: the fake, an idle start for comparison, then `runs`
// calls; the median peak. False when something failed.
bool measure(const Shape& shape, int mib, int runs, const std::string& binary,
             const std::string& home, Figures& f) {
  const char* path = ::getenv("PATH");
  Child fake;
  if (!spawnPiped({"node", QUV_BIG_ANSWER_FAKE, "--mib", std::to_string(mib),
                   "--shape", shape.name},
                  {std::string("PATH=") + (path != nullptr ? path : "")},
                  fake)) {
    std::fprintf(stderr, "cannot start the fake service\n");
    return false;
  }
  std::string info;
  readLine(fake.out, info, 4096);
  const std::string answer_bytes = member(info, "answer_bytes");
  if (answer_bytes.empty()) {
    std::fprintf(stderr, "the fake service did not start: %s\n", info.c_str());
    return false;
  }
  const std::vector<std::string> env = {
      "HOME=" + home,
      "QUV_API_BASE=" + member(info, "api_base"),
      "HTTPS_PROXY=" + member(info, "proxy_url"),
      "SSL_CERT_FILE=" + member(info, "ca_path"),
      "QUV_PUBLISH_KEY=pk_bench",
  };
  const std::string request =
      std::string(
          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\","
          "\"params\":{\"name\":\"") +
      shape.tool + "\",\"arguments\":" + shape.arguments + "}}\n";
  const std::string ping =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";

  const Sample idle = runOnce(binary, env, ping, "\"result\":{}");
  std::vector<long> rss;
  std::size_t line = 0;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    const Sample s = runOnce(binary, env, request, shape.expect);
    ok = s.ok;
    rss.push_back(s.max_rss_kib);
    line = s.line_bytes;
  }
  ::close(fake.in);  // the fake ends with its input
  ::close(fake.out);
  ::waitpid(fake.pid, nullptr, 0);
  if (!ok) {
    std::fprintf(stderr, "the %s call failed\n", shape.tool);
    return false;
  }
  std::sort(rss.begin(), rss.end());
  f.answer_mib = std::stod(answer_bytes) / (1024.0 * 1024.0);
  f.line_mib = line / (1024.0 * 1024.0);
  f.idle_mib = idle.max_rss_kib / 1024.0;
  f.peak_mib = rss[rss.size() / 2] / 1024.0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string shapes =
      argc > 3 ? argv[3] : "titles,zeros,objects,members";
  const std::string binary = argc > 4 ? argv[4] : QUV_MCP_BINARY;
  ::signal(SIGPIPE, SIG_IGN);

  const char* tmp = ::getenv("TMPDIR");
  std::string home =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/quv-answer-bench-XXXXXX";
  if (::mkdtemp(home.data()) == nullptr) return 1;

  bool failed = false, missed = false;
  std::printf("%-8s %-15s %9s %9s %9s %9s %7s %9s\n", "shape", "tool", "answer",
              "line", "idle", "peak", "times", "goal");
  for (const Shape& shape : kShapes) {
    if (("," + shapes + ",").find(std::string(",") + shape.name + ",") ==
        std::string::npos) {
      continue;
    }
    Figures f;
    if (!measure(shape, mib, runs, binary, home, f)) {
      failed = true;
      continue;
    }
    // The goal: the answer held once for reading, room for it to grow
    // while it arrives, and a fixed allowance for the rest.
    const double goal = 3 * f.answer_mib + 64;
    const bool met = f.peak_mib <= goal;
    missed = missed || !met;
    std::printf(
        "%-8s %-15s %7.1f M %7.2f M %7.1f M %7.1f M %6.2fx %7.1f M %s\n",
        shape.name, shape.tool, f.answer_mib, f.line_mib, f.idle_mib,
        f.peak_mib, f.peak_mib / f.answer_mib, goal, met ? "met" : "MISSED");
  }
  ::rmdir(home.c_str());
  if (failed) return 1;
  return missed ? 3 : 0;
}
