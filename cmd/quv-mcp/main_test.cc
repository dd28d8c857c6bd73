// Black-box tests of the built binary: arguments, environment and standard
// input in; standard output, standard error and the exit code out.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/mcp/catalogue.h"
#include "platform/process.h"
#include "testing/support/environment.h"

namespace quv {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out, err;
};

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("quv-main-");
    home_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  // Runs the binary with only HOME and `env` set. Windows cannot start a
  // program with an empty environment (the system's own variables must
  // stay), so there the child gets this process's environment without the
  // program's variables, with HOME and USERPROFILE (the home directory on
  // Windows) both set to the test's home.
  Outcome run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              std::string_view input = "") {
#ifdef _WIN32
    std::vector<std::string> remove;
    for (const char* name :
         {"QUV_API_BASE", "QUV_ENV", "QUV_TOPIC_ID", "QUV_AK",
          "QUV_PUBLISH_KEY", "QUV_SK", "QUV_SESSION", "QUV_KEYS",
          "QUV_CONFIG_DIR", "QUV_MLS_DIR", "QUV_MLS_BIN", "HTTPS_PROXY",
          "HTTP_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (!env.contains(name)) remove.emplace_back(name);
    }
    std::vector<std::unique_ptr<quvtest::ScopedEnv>> scoped;
    scoped.push_back(std::make_unique<quvtest::ScopedEnv>("HOME", home_));
    scoped.push_back(
        std::make_unique<quvtest::ScopedEnv>("USERPROFILE", home_));
    for (const auto& [k, v] : env) {
      scoped.push_back(std::make_unique<quvtest::ScopedEnv>(k, v));
    }
    std::vector<std::string> argv = {QUV_MCP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::RunProcess(argv, input, remove);
#else
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + home_};
    for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
    argv.push_back(QUV_MCP_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::RunProcess(argv, input);
#endif
    EXPECT_TRUE(r.has_value()) << r.error().message();
    if (!r) return {};
    return {r->ExitCode, r->Stdout, r->Stderr};
  }

  // Serves `input` with no flags; expects a clean end.
  std::string serve(std::string_view input,
                    const std::map<std::string, std::string>& env = {}) {
    Outcome r = run({}, env, input);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  void writeFile(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::optional<quvtest::TempDir> temp_;
  std::string home_;
};

// The system's reason for a missing file, as the program shows it after
// "open: ". On Windows it depends on what is missing (the file, its folder,
// or a name Windows cannot hold): only the program's own text before it is
// compared there.
#ifdef _WIN32
constexpr const char* kNoSuchFile = "";
constexpr const char* kHomeVariable = "$USERPROFILE";
#else
constexpr const char* kNoSuchFile = "No such file or directory\n";
constexpr const char* kHomeVariable = "$HOME";
#endif

TEST_F(BinaryTest, VersionFlagAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err_has;
  };
  const Case cases[] = {
      {{"-version"}, 0, "quv-mcp 0.4.1\n", ""},
      {{"--version=true", "login"}, 0, "quv-mcp 0.4.1\n", ""},
      {{"-h"}, 0, "", "print version and exit"},
      {{"--help"}, 0, "", "-version"},
      {{"-bogus"}, 2, "", "flag provided but not defined: -bogus"},
      {{"-version=maybe"}, 2, "", "invalid boolean value"},
      {{"Login", "-version"},
       2,
       "",
       "quv-mcp: unknown command \"Login\" (want login, logout, or whoami)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Outcome r = run(c.args, {{"QUV_API_BASE", "http://refused"}});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

TEST_F(BinaryTest, HelpListsSubcommandsAndEnvironment) {
  for (const char* flag : {"-h", "-help", "--h"}) {
    SCOPED_TRACE(flag);
    Outcome r = run({flag});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    for (const char* want :
         {"quv-mcp login", "quv-mcp logout", "quv-mcp whoami", "-version",
          "print version and exit", "QUV_API_BASE", "QUV_ENV", "QUV_TOPIC_ID",
          "QUV_AK", "QUV_PUBLISH_KEY", "QUV_SK", "QUV_SESSION", "QUV_KEYS",
          "QUV_CONFIG_DIR", "QUV_MLS_DIR", "QUV_MLS_BIN"}) {
      EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    }
    // The network variables that the HTTPS client reads, with an example.
    for (const char* want : {"HTTPS_PROXY", "NO_PROXY", "SSL_CERT_FILE",
                             "SSL_CERT_DIR", "Example:"}) {
      EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    }
    // The default folder of the session file, as this system writes it.
#ifdef _WIN32
    EXPECT_NE(r.err.find("(default %USERPROFILE%\\.config\\quv)"),
              std::string::npos)
        << r.err;
#else
    EXPECT_NE(r.err.find("(default ~/.config/quv)"), std::string::npos)
        << r.err;
#endif
  }
  // An unknown flag shows the same summary after its error line.
  Outcome bad = run({"-bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -bogus\nUsage:\n", 0),
            0u)
      << bad.err;
  EXPECT_NE(bad.err.find("QUV_MLS_DIR"), std::string::npos);
}

TEST_F(BinaryTest, StartUpFailuresWriteNoProtocolOutput) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string err_has;
    std::string err_lacks = "";  // a secret the text must not show
  };
  const Case cases[] = {
      {{{"QUV_API_BASE", "http://api.quv.example"}},
       "quv-mcp: http_base must be https:// (TLS only)\n"},
      {{{"QUV_API_BASE", "https://evil.example"}},
       "quv-mcp: unknown host evil.example (want "},
      {{{"QUV_ENV", "staging"}},
       "quv-mcp: unknown env \"staging\" (want dev or prod)\n"},
      {{{"QUV_KEYS", "   "}}, "QUV_KEYS: read file: "},
      {{{"QUV_KEYS", "/nonexistent/keys.json"}},
       std::string("QUV_KEYS: read file: open: ") + kNoSuchFile,
       "not expanded"},
      // A "~" came from a configuration file, not from a shell.
      {{{"QUV_KEYS", " ~/keys.json"}},
       std::string(" (a leading ~ is not expanded: write ") + kHomeVariable +
           " instead)\n"},
      // Not an object, so taken as a file name: the value stays unshown.
      {{{"QUV_KEYS", R"([{"t_1":"tk_SECRET"}])"}},
       std::string("QUV_KEYS: read file: open: ") + kNoSuchFile,
       "tk_SECRET"},
      {{{"QUV_API_BASE", "https://user:pw_SECRET@api.dev.quv.example"}},
       "quv-mcp: http_base must not hold a user name or password\n",
       "pw_SECRET"},
      {{{"QUV_API_BASE", "https://tk_SECRET@api.quv.example/"}},
       "quv-mcp: http_base must not hold a user name or password\n",
       "tk_SECRET"},
      {{{"QUV_KEYS", "{\"t_1\":42}"}},
       "QUV_KEYS: QUV_KEYS must be a JSON object of topic_id -> token: "},
      {{{"QUV_KEYS", "{}"}}, "QUV_KEYS: QUV_KEYS contains no entries\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_has);
    Outcome r =
        run({}, c.env, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (!c.err_lacks.empty()) {
      EXPECT_EQ(r.err.find(c.err_lacks), std::string::npos) << r.err;
    }
  }
}

TEST_F(BinaryTest, StartUpLine) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> err_has;
  };
  writeFile(home_ + "/keys.json", R"({"t_1":"k1","t_2":"k2"})");
  const Case cases[] = {
      {{}, {"quv-mcp 0.4.1 base=https://api.quv.example topic=\n"}},
      {{{"QUV_ENV", " DEV "}, {"QUV_TOPIC_ID", "t_123456"}},
       {" base=https://api.dev.quv.example topic=t_123456\n"}},
      {{{"QUV_TOPIC_ID", "t_1234567"}}, {" topic=t_123456\u2026\n"}},
      {{{"QUV_KEYS", " \n{\"t_1\":\"k\"}"}},
       {"quv-mcp: loaded 1 topic key(s) from QUV_KEYS\n"}},
      {{{"QUV_KEYS", " $HOME/keys.json "}},
       {"quv-mcp: loaded 2 topic key(s) from QUV_KEYS\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_has.front());
    Outcome r = run({}, c.env, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    for (const std::string& want : c.err_has) {
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    }
    // Every log line starts with the local date and time.
    EXPECT_EQ(r.err.substr(4, 1) + r.err.substr(7, 1) + r.err.substr(10, 1) +
                  r.err.substr(13, 1) + r.err.substr(19, 1),
              "// : ");
  }
}

TEST_F(BinaryTest, StoredSession) {
  const std::string config = home_ + "/cfg";
  const std::string file = config + "/session.json";
  struct Case {
    const char* content;  // nullptr: no file
    std::string err_has;  // "" : no line about the stored session
  };
  const Case cases[] = {
      {nullptr, ""},
      {R"({"session":"s","api_base":"HTTPS://API.QUV.EXAMPLE/"})", ""},
      {R"({"session":"s"})",
       "quv-mcp: ignoring stored session: it belongs to \"\", not "
       "https://api.quv.example\n"},
      {R"({"session":"s","api_base":"https://api.dev.quv.example"})",
       "quv-mcp: ignoring stored session: it belongs to "
       "\"https://api.dev.quv.example\", not https://api.quv.example\n"},
      {"{oops",
       "quv-mcp: ignoring stored session: stored session file is "
       "malformed\n"},
      {"{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    fs::remove_all(config);
    if (c.content) writeFile(file, c.content);
    // QUV_SESSION does not stop the stored session from being examined.
    Outcome r =
        run({}, {{"QUV_CONFIG_DIR", " " + config + " "}, {"QUV_SESSION", "x"}});
    EXPECT_EQ(r.code, 0);
    const bool logged = r.err.find("stored session") != std::string::npos;
    EXPECT_EQ(logged, !c.err_has.empty()) << r.err;
    if (!c.err_has.empty()) {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
  }
#ifndef _WIN32  // Windows has no FIFO or device to put in the file's place
  // A FIFO or a device in the file's place is ignored, not waited on.
  fs::remove_all(config);
  fs::create_directories(config);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  Outcome fifo = run({}, {{"QUV_CONFIG_DIR", config}});
  EXPECT_EQ(fifo.code, 0);
  EXPECT_NE(fifo.err.find("quv-mcp: ignoring stored session: open " + file +
                          ": not a regular file\n"),
            std::string::npos)
      << fifo.err;
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  Outcome zero = run({}, {{"QUV_CONFIG_DIR", config}});
  EXPECT_EQ(zero.code, 0);
  EXPECT_NE(zero.err.find("not a regular file"), std::string::npos) << zero.err;
#endif
}

// The password of a proxy setting that libcurl refuses reaches neither the
// assistant nor the terminal.
TEST_F(BinaryTest, ProxyPasswordIsNeverShown) {
  const std::map<std::string, std::string> env = {
      {"QUV_ENV", "dev"},
      {"QUV_SESSION", "sess_1"},
      {"HTTPS_PROXY", "htp://alice:PXPW01@127.0.0.1:8080"}};
  const std::string soul =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{"
      "\"name\":\"topic_soul\",\"arguments\":{\"topic_id\":\"t_1\"}}}\n";
  const std::string refused =
      "Unsupported proxy scheme for 'htp://[redacted]@127.0.0.1:8080'";
  const std::string out = serve(soul, env);
  EXPECT_NE(out.find(refused), std::string::npos) << out;
  for (const char* command : {"whoami", "login"}) {
    SCOPED_TRACE(command);
    Outcome r = run({command}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PXPW01"), std::string::npos) << r.err;
  }
  EXPECT_EQ(out.find("PXPW01"), std::string::npos) << out;
}

TEST_F(BinaryTest, AnswersLineByLine) {
  const std::string instructions(mcp::kInstructions);
  const auto init = [&](std::string_view version) {
    return R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},)"
           R"("instructions":")" +
           instructions + R"(","protocolVersion":")" + std::string(version) +
           R"(","serverInfo":{"name":"quv-mcp","version":"0.4.1"}}})" + "\n";
  };
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"ping",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"
       "\n"},
      {"ids kept as written",
       "{\"id\":null,\"method\":\"ping\"}\n{\"id\":\"a<b\",\"method\":\"ping\"}"
       "\n{\"ID\": { \"k\" : 1.50 },\"Method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\\u003cb\",\"result\":{}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":{\"k\":1.50},\"result\":{}}\n"},
      {"crlf and blank lines", "\r\n  \t\n{\"id\":2,\"method\":\"ping\"}\r\n\n",
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"},
      {"notifications and null get nothing",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n"
       R"({"method":"tools/call","params":{"name":"publish"}})"
       "\nnull\n",
       ""},
      {"parse errors have no id",
       "not json\n[1]\n{\"id\":1,\"method\":5}\n{\"id\":1} x\n",
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse "
       "error\",\"data\":\"invalid character 'o' in literal null (expecting "
       "'u')\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse "
       "error\",\"data\":\"cannot decode array as a request object\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse "
       "error\",\"data\":\"cannot decode number as the string member "
       "method\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"parse "
       "error\",\"data\":\"invalid character 'x' after top-level value\"}}\n"},
      {"unknown methods", "{\"id\":3,\"method\":\"Ping\"}\n{\"id\":4}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32601,\"message\":"
       "\"method not found: Ping\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32601,\"message\":"
       "\"method not found: \"}}\n"},
      {"empty lists",
       "{\"id\":5,\"method\":\"prompts/list\",\"params\":{\"cursor\":\"x\"}}\n"
       "{\"id\":6,\"method\":\"resources/list\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"prompts\":[]}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{\"resources\":[]}}\n"},
      {"initialize 2025-06-18",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
       "\n",
       init("2025-06-18")},
      {"initialize 2025-03-26",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
       "\n",
       init("2025-03-26")},
      {"initialize 2024-11-05",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
       "\n",
       init("2024-11-05")},
      {"initialize unknown version",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
       "\n",
       init("2025-06-18")},
      {"initialize without params",
       R"({"id":1,"method":"initialize"})"
       "\n",
       init("2025-06-18")},
      {"initialize names matched without case, the last counting",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","PROTOCOLVERSION":"2025-03-26"}})"
       "\n",
       init("2025-03-26")},
      {"initialize with a non-string version",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":20250618}})"
       "\n",
       init("2025-06-18")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serve(c.input), c.want);
  }
}

TEST_F(BinaryTest, ToolsListInCatalogueOrder) {
  const std::string out =
      serve("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/list\"}\n");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  const auto reply = nlohmann::json::parse(out);
  const auto& tools = reply.at("result").at("tools");
  const std::vector<std::string> want = {"publish",
                                         "list_envelopes",
                                         "fetch_body",
                                         "topic_soul",
                                         "list_topics",
                                         "list_owned_topics",
                                         "list_subscriptions",
                                         "topic_crypto",
                                         "set_topic_crypto"};
  ASSERT_EQ(tools.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(tools[i].at("name"), want[i]);
    std::vector<std::string> keys;
    for (auto it = tools[i].begin(); it != tools[i].end(); ++it) {
      keys.push_back(it.key());
    }
    EXPECT_EQ(tools[i].size(), 6u);
    EXPECT_EQ(tools[i].at("annotations").size(), 4u);
    EXPECT_EQ(tools[i].at("inputSchema").at("type"), "object");
  }
  // Member order on the wire is the declared one, non-ASCII kept as UTF-8.
  EXPECT_NE(
      out.find(
          R"({"name":"publish","title":"Publish message","description":"Publish a body (markdown or json, ≤1MB))"),
      std::string::npos);
  EXPECT_NE(
      out.find(
          R"("annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true}})"),
      std::string::npos);
  EXPECT_NE(out.find(R"("inputSchema":{"type":"object","properties":{}})"),
            std::string::npos);
}

TEST_F(BinaryTest, EveryLineIsValidUTF8) {
  struct Case {
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      // Valid bytes are echoed exactly, invalid ones as \ufffd.
      {"{\"id\":\"\xc3\xa9\\u00e9\",\"method\":\"ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\xa9\\u00e9\",\"result\":{}}\n"},
      {"{\"id\":\"a\xff\xc3(\",\"method\":\"ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\\ufffd\\ufffd(\",\"result\":{}}\n"},
      {"{\"id\":[\"\xed\xa0\x80\"],\"method\":\"x\xff\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":[\"\\ufffd\\ufffd\\ufffd\"],\"error\":"
       "{\"code\":-32601,\"message\":\"method not found: x\xef\xbf\xbd\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(serve(c.request + "\n"), c.want);
  }
}

TEST_F(BinaryTest, LineLengthLimit) {
  constexpr std::size_t kMaxLine = 4 * 1024 * 1024 - 1;
  const auto pingOf = [](int id, std::size_t length) {
    std::string head = "{\"id\":" + std::to_string(id) +
                       ",\"method\":\"ping\",\"params\":{\"pad\":\"";
    const std::string tail = "\"}}";
    head.append(length - head.size() - tail.size(), 'a');
    return head + tail;
  };
  const std::string longest = pingOf(7, kMaxLine);
  ASSERT_EQ(longest.size(), kMaxLine);
  EXPECT_EQ(serve(longest + "\n"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
  EXPECT_EQ(serve(longest), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");

  const std::string too_long = pingOf(8, kMaxLine + 1);
  Outcome r = run({}, {},
                  "{\"id\":1,\"method\":\"ping\"}\n" + too_long +
                      "\n{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_NE(r.err.find("quv-mcp: line too long"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quv
