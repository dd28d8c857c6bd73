// Command-line flags with the usual rules of the program: a flag is written
// -name or --name; a value follows as -name=value or as the next argument
// (booleans take only the first form, and -name alone sets them true);
// parsing stops at the first argument that is not a flag, or after "--".
#ifndef QUV_CMD_QUV_MCP_FLAGS_H_
#define QUV_CMD_QUV_MCP_FLAGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace quv::cmd {

// The error of a help request (-h or -help); compare with Is().
const Error& ErrHelp();

class FlagSet {
 public:
  // `name` titles the usage summary.
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Registers flags; the targets must outlive Parse and hold the defaults.
  void Bool(std::string name, std::string help, bool* target);
  void String(std::string name, std::string help, std::string* target);

  // Parses `args` (the program name not included) and returns the
  // arguments after the flags. A help request fails with ErrHelp; any
  // other problem with an error whose message says what was wrong. In both
  // cases `diagnostics` receives what to show the user: for an error its
  // line, then the usage summary.
  [[nodiscard]] Result<std::vector<std::string>> Parse(
      const std::vector<std::string>& args, std::string* diagnostics);

  // Frames the flag entries of the usage summary: `before` replaces the
  // "Usage of NAME:" line and `after` follows the last entry. Both are
  // written as they are, line feeds included.
  void SetUsageText(std::string before, std::string after);

  // "Usage of NAME:" (or the text set before), one entry per flag, and the
  // text set after.
  std::string Usage() const;

 private:
  struct flag {
    std::string name;
    std::string help;
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
  };
  const flag* find(std::string_view name) const;

  std::string name_;
  std::string before_, after_;
  std::vector<flag> flags_;
};

}  // namespace quv::cmd

#endif  // QUV_CMD_QUV_MCP_FLAGS_H_
