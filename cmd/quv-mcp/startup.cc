#include "cmd/quv-mcp/startup.h"

#include "cmd/quv-mcp/flags.h"
#include "cmd/quv-mcp/stdin_reader.h"
#include "cmd/quv-mcp/subcommand.h"
#include "internal/base/logger.h"
#include "internal/base/text.h"
#include "internal/base/version.h"
#include "internal/mcp/client.h"
#include "internal/mcp/server.h"
#include "internal/mcp/session_file.h"
#include "internal/mcp/topic_keys.h"
#include "internal/quvenv/api_base.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"

namespace quv::cmd {

namespace {

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// The first non-empty value of the variables, or "".
std::string firstSet(std::initializer_list<const std::string*> values) {
  for (const std::string* v : values) {
    if (!v->empty()) return *v;
  }
  return "";
}

// The usage summary of the program around its one flag.
constexpr char kUsageBefore[] =
    "Usage:\n"
    "  quv-mcp [-version]           serve MCP on standard input and output\n"
    "  quv-mcp login [-email ADDR]  sign in (device code, or a magic link by "
    "e-mail)\n"
    "  quv-mcp logout               revoke and remove the stored session\n"
    "  quv-mcp whoami               show the account of the current session\n"
    "\n"
    "Flags (one or two dashes):\n";

// Where the defaults and the example differ between the systems.
#ifdef _WIN32
constexpr std::string_view kDefaultConfigDir = "%USERPROFILE%\\.config\\quv";
constexpr std::string_view kCertDirHelp =
    "not used: Schannel takes no folder of roots (requests fail)";
constexpr std::string_view kNetworkExample =
    "  set HTTPS_PROXY=http://proxy.example:3128\n"
    "  quv-mcp.exe whoami\n";
constexpr std::string_view kHomeVariable = "$USERPROFILE";
#else
constexpr std::string_view kDefaultConfigDir = "~/.config/quv";
constexpr std::string_view kCertDirHelp =
    "folder of trusted roots, instead of the system's";
constexpr std::string_view kNetworkExample =
    "  HTTPS_PROXY=http://proxy.example:3128 quv-mcp whoami\n";
constexpr std::string_view kHomeVariable = "$HOME";
#endif

std::string usageAfter() {
  std::string text =
      "\n"
      "Environment:\n"
      "  QUV_API_BASE     API base URL: https on one of the two API hosts\n"
      "  QUV_ENV          prod (default) or dev, when QUV_API_BASE is not set\n"
      "  QUV_TOPIC_ID     default topic of the tools\n"
      "  QUV_AK           account key: first choice for publishing and "
      "reading\n"
      "  QUV_PUBLISH_KEY  publish key: second choice for publishing and "
      "reading\n"
      "  QUV_SK           read key: third choice for reading\n"
      "  QUV_SESSION      session token, before the stored session\n"
      "  QUV_KEYS         per-topic keys: a JSON object {\"t_...\":\"token\"} "
      "or\n"
      "                   the path of a file holding one\n";
  text += "  QUV_CONFIG_DIR   folder of session.json (default ";
  text += kDefaultConfigDir;
  text +=
      ")\n"
      "  QUV_MLS_DIR      MLS device directory, for encrypted topics\n"
      "  QUV_MLS_BIN      sidecar program for snapshot directories (default\n"
      "                   quv-mls on the search path)\n"
      "\n"
      "Network:\n"
      "  HTTPS_PROXY      proxy for the requests, http://HOST:PORT\n"
      "  NO_PROXY         hosts reached without the proxy\n"
      "  SSL_CERT_FILE    PEM file of trusted roots, instead of the system's\n"
      "  SSL_CERT_DIR     ";
  text += kCertDirHelp;
  text += "\n\nExample:\n";
  text += kNetworkExample;
  return text;
}

// A file error's text without the path: the path is the value of a
// variable that may hold tokens (a mistyped JSON object, say).
std::string withoutPath(const Error& e) {
  const platform::OSError* os = e.As<platform::OSError>();
  if (os != nullptr) {
    const std::string lead = os->Op + " " + os->Path + ": ";
    if (e.message().starts_with(lead)) {
      return os->Op + ": " + e.message().substr(lead.size());
    }
  }
  return "the file cannot be read";
}

}  // namespace

std::string expandEnv(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '$' || i + 1 >= path.size()) {
      out.push_back(path[i++]);
      continue;
    }
    if (path[i + 1] == '{') {
      const std::size_t close = path.find('}', i + 2);
      if (close == std::string_view::npos || close == i + 2) {
        out.push_back(path[i++]);  // no name: keep the text
        continue;
      }
      out += platform::Getenv(path.substr(i + 2, close - i - 2));
      i = close + 1;
      continue;
    }
    std::size_t end = i + 1;
    while (end < path.size() && isNameByte(path[end])) ++end;
    if (end == i + 1) {
      out.push_back(path[i++]);
      continue;
    }
    out += platform::Getenv(path.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

std::string shortTopic(std::string_view topic) {
  if (topic.size() <= 8) return std::string(topic);
  return std::string(topic.substr(0, 8)) + "\u2026";
}

std::string storedSession(std::string_view api_base) {
  auto path = mcp::SessionPath(platform::ProcessEnv());
  if (!path) {
    Log("quv-mcp: ignoring stored session: " + path.error().message());
    return "";
  }
  auto stored = mcp::LoadSession(*path);
  if (!stored) {
    if (!stored.error().Is(mcp::ErrNoStoredSession())) {
      Log("quv-mcp: ignoring stored session: " + stored.error().message());
    }
    return "";
  }
  if (mcp::SameAPIBase(stored->APIBase, api_base)) {
    return std::string(stored->Session.view());
  }
  Log("quv-mcp: ignoring stored session: it belongs to " +
      Quote(stored->APIBase) + ", not " + std::string(api_base));
  return "";
}

int Main(const std::vector<std::string>& args) {
  platform::IgnoreBrokenPipe();
  bool version = false;
  FlagSet flags("quv-mcp");
  flags.Bool("version", "print version and exit", &version);
  flags.SetUsageText(kUsageBefore, usageAfter());
  std::string diagnostics;
  auto positional = flags.Parse(args, &diagnostics);
  if (!positional) {
    (void)platform::WriteStderr(diagnostics);
    return positional.error().Is(ErrHelp()) ? 0 : 2;
  }
  if (version) {
    (void)platform::WriteStdout("quv-mcp " + std::string(Version) + "\n");
    return 0;
  }
  // Log lines go out as the program's other messages do: on a console as
  // text, through a pipe as bytes.
  SetLogOutput(
      [](std::string_view line) { (void)platform::WriteStderr(line); });
  if (!positional->empty()) {
    const std::vector<std::string> rest(positional->begin() + 1,
                                        positional->end());
    return runSubcommand(positional->front(), rest);
  }

  auto base = quvenv::APIBaseWithDefault("prod");
  if (!base) {
    Log("quv-mcp: " + base.error().message());
    return 1;
  }
  const std::string topic = platform::Getenv("QUV_TOPIC_ID");
  const std::string ak = platform::Getenv("QUV_AK");
  const std::string publish_key = platform::Getenv("QUV_PUBLISH_KEY");
  const std::string sk = platform::Getenv("QUV_SK");
  const std::string session = platform::Getenv("QUV_SESSION");
  const std::string stored = storedSession(*base);

  mcp::Client client;
  client.Base = std::string(TrimTrailingSlashes(*base));
  client.PublishToken = firstSet({&ak, &publish_key});
  client.ReadToken = firstSet({&ak, &publish_key, &sk});
  client.SessionToken = firstSet({&session, &stored});

  const std::string keys = platform::Getenv("QUV_KEYS");
  if (!keys.empty()) {
    std::string text;
    const std::string_view trimmed = TrimSpace(keys);
    if (trimmed.starts_with("{")) {
      text = keys;
    } else {
      auto content = platform::ReadFile(expandEnv(trimmed));
      if (!content) {
        // The shell expands "~", the program does not: a value that
        // starts with it came from a place without a shell.
        const std::string hint = trimmed.starts_with("~")
                                     ? " (a leading ~ is not expanded: write " +
                                           std::string(kHomeVariable) +
                                           " instead)"
                                     : "";
        Log("QUV_KEYS: read file: " + withoutPath(content.error()) + hint);
        return 1;
      }
      text = std::move(*content);
    }
    auto parsed = mcp::ParseTopicKeys(text);
    if (!parsed) {
      Log("QUV_KEYS: " + parsed.error().message());
      return 1;
    }
    Log("quv-mcp: loaded " + std::to_string(parsed->size()) +
        " topic key(s) from QUV_KEYS");
    client.TopicKeys = std::move(*parsed);
  }

  mcp::Server server(client, topic, [](std::string_view bytes) {
    return platform::WriteStdout(bytes);
  });
  Log("quv-mcp " + std::string(Version) + " base=" + *base +
      " topic=" + shortTopic(topic));
  StdinReader in;
  auto ran = server.Run(in);
  if (!ran) {
    Log("quv-mcp: " + ran.error().message());
    return 1;
  }
  return 0;
}

}  // namespace quv::cmd
