// A stand-in for the quv-mls sidecar, for tests only. It speaks the
// sidecar's command lines but does no MLS: its state is a JSON document in
// <dir>/snapshot.bin, and "sealing" is a reversible transform bound to the
// group id and epoch, so that open can check what seal produced.
//
//   quv-mls seal <dir> <group>          stdin plaintext  -> stdout ciphertext
//   quv-mls epoch <dir> <group>                          -> stdout epoch
//   quv-mls open <dir> <group>          stdin ciphertext -> stdout plaintext
//   quv-mls join-welcome <dir>          stdin welcome    -> stdout group id
//   quv-mls apply <dir> <group>         stdin commit     -> stdout epoch
//
// Welcomes are the text "welcome:<group>" (joins at epoch 1); commits are
// "commit:<group>:<epoch>" and apply only when <epoch> is one past the
// group's. Knobs for failure tests, from the environment:
//   FAKE_MLS_LOG=<file>        append "<subcommand> <args...>" per run
//   FAKE_MLS_ENV_LOG=<file>    append the name of every QUV_* variable seen
//   FAKE_MLS_FAIL=<sub>        that subcommand fails with a message
//   FAKE_MLS_SILENT_FAIL=<sub> that subcommand fails with no message
//   FAKE_MLS_EPOCH=<text>      the epoch subcommand prints this instead
//   FAKE_MLS_FLOOD=<sub>:<n>   that subcommand writes n bytes to stdout
//                              before reading stdin (the rest is normal)
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/environment.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

constexpr std::string_view kMagic = "FAKEMLS1";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

[[noreturn]] void fail(const std::string& message, int code = 1) {
  if (!message.empty()) {
    const std::string line = "fake-mls: " + message + "\n";
    [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
  }
  std::exit(code);
}

void writeAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(1, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(std::string("write: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string readStdin() {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void appendLine(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app | std::ios::binary) << line << "\n";
}

// The reversible transform: each byte XORed with a stream that depends on
// the group and the epoch.
std::string transform(std::string_view data, const std::string& group,
                      int64_t epoch) {
  const std::string seed = group + "/" + std::to_string(epoch);
  std::string out(data);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto k = static_cast<unsigned char>(
        (static_cast<unsigned char>(seed[i % seed.size()]) + i * 31) & 0xff);
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ k);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes in and out unchanged: no CRLF, no Ctrl-Z as the end of input.
  for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
#endif
  // In UTF-8 (on Windows from the wide command line; the manifest makes
  // UTF-8 the code page in which the C runtime opens the files).
  const std::vector<std::string> args = quv::platform::Arguments(argc, argv);
  const std::string sub = args.size() > 0 ? args[0] : "";
  const std::string dir = args.size() > 1 ? args[1] : "";
  const std::string group = args.size() > 2 ? args[2] : "";

  if (const std::string log = env("FAKE_MLS_LOG"); !log.empty()) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += " ";
      line += args[i];
    }
    appendLine(log, line);
  }
  if (const std::string log = env("FAKE_MLS_ENV_LOG"); !log.empty()) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      if (entry.starts_with("QUV_")) {
        appendLine(log, std::string(entry.substr(0, entry.find('='))));
      }
    }
  }
  if (const std::string flood = env("FAKE_MLS_FLOOD"); !flood.empty()) {
    const std::size_t colon = flood.find(':');
    if (flood.substr(0, colon) == sub && colon != std::string::npos) {
      writeAll(std::string(std::stoul(flood.substr(colon + 1)), '.'));
    }
  }
  const std::string input = readStdin();
  if (env("FAKE_MLS_FAIL") == sub) fail(sub + " refused by test", 3);
  if (env("FAKE_MLS_SILENT_FAIL") == sub) fail("", 4);
  if (dir.empty()) fail("usage: quv-mls <subcommand> <dir> [group]", 2);

  const std::string snapshot = dir + "/snapshot.bin";
  nlohmann::json state;
  {
    std::ifstream in(snapshot, std::ios::binary);
    if (!in) fail("cannot read snapshot: " + std::string(std::strerror(errno)));
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    state = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
      fail("cannot read snapshot: not a JSON object");
    }
  }
  if (!state.contains("groups")) state["groups"] = nlohmann::json::object();
  nlohmann::json& groups = state["groups"];
  const auto save = [&] { std::ofstream(snapshot) << state.dump(); };
  const auto member = [&]() -> nlohmann::json& {
    if (!groups.contains(group)) fail("not a member of " + group);
    return groups[group];
  };

  if (sub == "seal") {
    const int64_t epoch = member()["epoch"].get<int64_t>();
    writeAll(std::string(kMagic) + group + "\n" + std::to_string(epoch) + "\n" +
             transform(input, group, epoch));
  } else if (sub == "epoch") {
    const char* forced = std::getenv("FAKE_MLS_EPOCH");
    writeAll(forced != nullptr
                 ? std::string(forced)
                 : std::to_string(member()["epoch"].get<int64_t>()) + "\n");
  } else if (sub == "open") {
    nlohmann::json& g = member();
    const std::size_t first = input.find('\n');
    const std::size_t second =
        first == std::string::npos ? first : input.find('\n', first + 1);
    if (!input.starts_with(kMagic) || second == std::string::npos) {
      fail("not a sealed message");
    }
    if (input.substr(kMagic.size(), first - kMagic.size()) != group) {
      fail("sealed for another group");
    }
    const int64_t epoch = std::strtoll(
        input.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    if (epoch > g["epoch"].get<int64_t>()) {
      fail("local state is behind the message");
    }
    writeAll(
        transform(std::string_view(input).substr(second + 1), group, epoch));
  } else if (sub == "join-welcome") {
    if (!input.starts_with("welcome:") || input.size() == 8) {
      fail("not a welcome");
    }
    const std::string joined = input.substr(8);
    if (!groups.contains(joined)) groups[joined] = {{"epoch", 1}};
    save();
    writeAll(" " + joined + "\n");
  } else if (sub == "apply") {
    nlohmann::json& g = member();
    // "commit:<group>:<digits>", the group being everything up to the
    // last colon.
    const std::size_t colon = input.rfind(':');
    const bool shaped =
        input.starts_with("commit:") && colon != std::string::npos &&
        colon > 7 && colon + 1 < input.size() &&
        input.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    if (!shaped || input.substr(7, colon - 7) != group) {
      fail("not a commit of this group");
    }
    const std::string wanted = input.substr(colon + 1);
    const int64_t at = g["epoch"].get<int64_t>();
    if (std::strtoll(wanted.c_str(), nullptr, 10) != at + 1) {
      fail("commit for epoch " + wanted + ", group at " + std::to_string(at));
    }
    g["epoch"] = at + 1;
    save();
    writeAll(std::to_string(at + 1) + "\n");
  } else {
    fail("unknown subcommand " + sub, 2);
  }
  return 0;
}
