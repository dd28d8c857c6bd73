/*
 * Formats log lines with a local-time prefix. Each line goes to the sink set by SetLogOutput, or
 * to standard error when the sink is empty.
 */
#include "internal/base/logger.h"

#include <cstdio>

namespace quv {

namespace {

LogSink& sink() {
  // A function-local static is created on first use, so Log and SetLogOutput share one sink from
  // any caller.
  static LogSink s;
  return s;
}

}  // namespace

void SetLogOutput(LogSink s) { sink() = std::move(s); }

std::string LogPrefix(std::time_t t) {
  std::tm tm{};
  // If localtime fails, the zeroed tm is formatted instead.
  if (const std::tm* local = std::localtime(&t)) tm = *local;
  char buf[32];
  const std::size_t n =
      std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

void Log(std::string_view message) {
  std::string line = LogPrefix(std::time(nullptr));
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  if (sink()) {
    sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quv
