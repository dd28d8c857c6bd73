// Starting the sidecar program.
#include "internal/base/text.h"
#include "internal/mlshelper/sidecar.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace quv::mlshelper {

std::string bin() {
  const std::string v = platform::Getenv("QUV_MLS_BIN");
  const std::string_view trimmed = TrimSpace(v);
  // A blank variable falls back to the bare name, which FindProgram then looks up on PATH.
  return trimmed.empty() ? "quv-mls" : std::string(trimmed);
}

std::expected<std::string, std::string> run(
    const std::vector<std::string>& args, std::span<const uint8_t> input) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(bin());
  argv.insert(argv.end(), args.begin(), args.end());
  // The sidecar does MLS work only: the service credentials stay here.
  static const std::vector<std::string> kCredentials = {
      "QUV_AK", "QUV_SESSION", "QUV_SK", "QUV_PUBLISH_KEY", "QUV_KEYS"};
  // Entries with these exact names are removed from the child's environment; every other variable,
  // QUV_MLS_DIR included, is passed to the child.
  auto result = platform::RunProcess(
      argv,
      std::string_view(reinterpret_cast<const char*>(input.data()),
                       input.size()),
      kCredentials);
  // A program that cannot be found or started, and pipe or wait failures, come back as the
  // platform error's message.
  if (!result) return std::unexpected(result.error().message());
  if (result->ExitCode == 0) return std::move(result->Stdout);
  // Standard error takes precedence over the exit code, so a failing run with any non-blank
  // explanation returns just that text. A negative code is how RunProcess marks a child that did
  // not exit normally.
  const std::string_view explained = TrimSpace(result->Stderr);
  if (!explained.empty()) return std::unexpected(std::string(explained));
  if (result->ExitCode < 0) {
    return std::unexpected(std::string("terminated by a signal"));
  }
  return std::unexpected("exit status " + std::to_string(result->ExitCode));
}

}  // namespace quv::mlshelper
