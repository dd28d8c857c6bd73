#include "cmd/quv-mcp/flags.h"

#include <optional>

#include "internal/base/text.h"

namespace quv::cmd {

namespace {

// The boolean spellings a flag value may use.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

}  // namespace

const Error& ErrHelp() {
  static const Error e = Error::Sentinel("flag: help requested");
  return e;
}

void FlagSet::Bool(std::string name, std::string help, bool* target) {
  flags_.push_back({std::move(name), std::move(help), target, nullptr});
}

void FlagSet::String(std::string name, std::string help, std::string* target) {
  flags_.push_back({std::move(name), std::move(help), nullptr, target});
}

const FlagSet::flag* FlagSet::find(std::string_view name) const {
  for (const flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void FlagSet::SetUsageText(std::string before, std::string after) {
  before_ = std::move(before);
  after_ = std::move(after);
}

std::string FlagSet::Usage() const {
  std::string out = before_.empty() ? "Usage of " + name_ + ":\n" : before_;
  for (const flag& f : flags_) {
    out += "  -" + f.name;
    if (f.string_target != nullptr) out += " string";
    out += "\n    \t" + f.help + "\n";
  }
  return out + after_;
}

Result<std::vector<std::string>> FlagSet::Parse(
    const std::vector<std::string>& args, std::string* diagnostics) {
  const auto fail = [&](std::string message) -> std::unexpected<Error> {
    if (diagnostics != nullptr) *diagnostics = message + "\n" + Usage();
    return std::unexpected(Error(std::move(message)));
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const flag* f = find(name);
    if (f == nullptr) {
      if (name == "h" || name == "help") {
        if (diagnostics != nullptr) *diagnostics = Usage();
        return std::unexpected(ErrHelp());
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (f->bool_target != nullptr) {
      if (!value) {
        *f->bool_target = true;
        continue;
      }
      const std::optional<bool> b = parseBool(*value);
      if (!b) {
        return fail("invalid boolean value " + Quote(*value) + " for -" +
                    std::string(name) + ": parse error");
      }
      *f->bool_target = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return fail("flag needs an argument: -" + std::string(name));
      }
      value = args[++i];
    }
    *f->string_target = std::string(*value);
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i),
                                  args.end());
}

}  // namespace quv::cmd
