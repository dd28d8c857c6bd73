// The program's diagnostic log: one line per message, each starting with the
// local date and time as "YYYY/MM/DD HH:MM:SS ".
#ifndef QUV_INTERNAL_BASE_LOGGER_H_
#define QUV_INTERNAL_BASE_LOGGER_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quv {

// Where log lines go; each call receives one whole line, LF included.
using LogSink = std::function<void(std::string_view line)>;

// Directs the log to `sink`; an empty sink restores the default, standard
// error.
void SetLogOutput(LogSink sink);

// Logs `message` with the time prefix; a line feed is added unless the
// message ends with one. Secrets must never be passed here.
void Log(std::string_view message);

// The prefix for the moment `t`, in local time.
std::string LogPrefix(std::time_t t);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_LOGGER_H_
