/*
 * Runs the login, logout and whoami subcommands. runSubcommand checks the name, turns Ctrl-C into
 * a cancellation flag for the length of the call, and maps the resulting Status to an exit code.
 * run resolves the API base and the session path, answers a help request, builds the Auth object,
 * and dispatches to runLogin, runLogout or runWhoami, each of which reads or writes the stored
 * session file. readLine reads a pasted line on a detached thread; it hands the result back
 * through a shared lineSlot and polls the context every 20 ms, so a cancellation ends the wait
 * without waiting for the read.
 */
#include "cmd/quv-mcp/subcommand.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cmd/quv-mcp/flags.h"
#include "cmd/quv-mcp/stdin_reader.h"
#include "internal/base/text.h"
#include "internal/mcp/session_file.h"
#include "internal/quvenv/api_base.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "support/secret.h"

namespace quv::cmd {
namespace {

// Write errors are dropped, because a failure to print a message is not allowed to change a
// subcommand's result.
void say(std::string_view text) { (void)platform::WriteStderr(text); }

// What the reader thread of readLine hands over, through a slot that holds
// exactly one result, so the thread never waits for the main thread.
struct lineSlot {
  // Guards result; the reader thread sets result under this mutex only once it has finished
  // reading.
  std::mutex mu;
  std::condition_variable ready;
  // Stays empty until the reader thread stores exactly one line or one error.
  std::optional<Result<std::string>> result;
};

// Reads 4096-byte chunks until a line feed, the end of input, or an error. Bytes after the first
// line feed in the same chunk are dropped. For example, chunks "li" and "nk\nmore" give "link\n".
// A read error discards any partial line.
void readInto(const std::shared_ptr<lineSlot>& slot,
              const std::shared_ptr<ByteReader>& in) {
  std::string line;
  std::optional<Error> failure;
  char buf[4096];
  for (;;) {
    auto n = in->Read(buf, sizeof buf);
    if (!n) {
      failure = std::move(n).error();
      break;
    }
    // A zero-byte read means end of input: a partial line is returned as it stands, and only an
    // input with no bytes at all fails with "EOF".
    if (*n == 0) {
      if (line.empty()) failure = Error("EOF");
      break;
    }
    const std::string_view chunk(buf, *n);
    if (const std::size_t lf = chunk.find('\n'); lf != std::string_view::npos) {
      line.append(chunk.substr(0, lf + 1));
      break;
    }
    line.append(chunk);
  }
  // The lock is taken only after reading is done, so the thread never holds mu while blocked on
  // in, and the waiting thread can keep checking for cancellation.
  std::lock_guard lock(slot->mu);
  if (failure) {
    slot->result.emplace(std::unexpected(std::move(*failure)));
  } else {
    slot->result.emplace(std::move(line));
  }
  slot->ready.notify_one();
}

// Requests the link, prompts for it, and reads the pasted line. The pasted text is held as
// SecretText and cleared as soon as the token has been taken from it.
[[nodiscard]] Result<mcp::SignIn> magicLogin(const mcp::Context& ctx,
                                             mcp::Auth& auth,
                                             const std::string& email,
                                             std::shared_ptr<ByteReader> in) {
  QUV_TRY(auth.RequestMagicLink(ctx, email));
  say("If " + email + " can sign in, a link is on its way.\n");
  say("Copy the link from the email without opening it (it works once), "
      "then paste it here:\n");
  QUV_ASSIGN_OR_RETURN(std::string pasted, readLine(ctx, std::move(in)));
  support::SecretText line(std::move(pasted));
  const support::SecretText token(mcp::MagicTokenFromInput(line));
  line.clear();
  // Input that holds no recognisable token fails here, before anything is sent to the server.
  if (token.empty()) return Fail("no token in that input");
  return auth.ConsumeMagicLink(ctx, token);
}

// Login with an email runs the magic-link flow; otherwise it runs the device-code flow. On a flag
// error the parser's diagnostics are printed, and its error is passed on.
[[nodiscard]] Status runLogin(const mcp::Context& ctx, mcp::Auth& auth,
                              const std::string& path,
                              const std::vector<std::string>& args,
                              std::shared_ptr<ByteReader> in) {
  FlagSet flags("login");
  std::string email;
  flags.String("email",
               "sign in with a magic link sent to this address instead of a "
               "device code",
               &email);
  std::string diagnostics;
  if (auto rest = flags.Parse(args, &diagnostics); !rest) {
    say(diagnostics);
    return std::unexpected(std::move(rest).error());
  }
  QUV_ASSIGN_OR_RETURN(
      mcp::SignIn signed_in,
      email.empty() ? auth.DeviceLogin(ctx) : magicLogin(ctx, auth, email, in));
  auto saved = mcp::SaveSession(path, signed_in.Session, signed_in.AccountID,
                                signed_in.APIBase);
  // The token is cleared from memory before the save result is checked, so it does not stay in
  // memory on either path.
  signed_in.Session.clear();
  if (!saved)
    return std::unexpected(Error::Wrap("save session", saved.error()));
  say("Signed in (account " + TerminalSafe(signed_in.AccountID) +
      "). Session saved to " + path + "\n");
  if (!platform::Getenv("QUV_SESSION").empty()) {
    say("Note: QUV_SESSION is set and takes precedence over the stored "
        "session.\n");
  }
  return {};
}

// A missing session file means success with "Not signed in". An unreadable file is deleted. A
// session for another API base is left in place and the call fails. Otherwise the session is
// revoked on the server and then deleted locally.
[[nodiscard]] Status runLogout(const mcp::Context& ctx, mcp::Auth& auth,
                               const std::string& path) {
  if (!platform::Getenv("QUV_SESSION").empty()) {
    say("Note: QUV_SESSION is set; logout only clears the stored session.\n");
  }
  auto stored = mcp::LoadSession(path);
  if (!stored) {
    if (stored.error().Is(mcp::ErrNoStoredSession())) {
      say("Not signed in.\n");
      return {};
    }
    QUV_TRY(mcp::DeleteSession(path));
    say("Removed an unreadable session file: " + path + "\n");
    return {};
  }
  if (!mcp::SameAPIBase(stored->APIBase, auth.Base)) {
    return Fail("stored session belongs to " + Quote(stored->APIBase) +
                ", not " + auth.Base +
                "; rerun with QUV_API_BASE set to that origin");
  }
  const Status revoked = auth.Logout(ctx, stored->Session);
  stored->Session.clear();
  // The local file is deleted before the revocation result is checked, so a server failure still
  // signs the user out locally, and that failure is reported afterwards.
  QUV_TRY(mcp::DeleteSession(path));
  if (!revoked) {
    return std::unexpected(Error::Wrap(
        "local session removed, but the server did not confirm revocation",
        revoked.error()));
  }
  say("Signed out.\n");
  return {};
}

// The QUV_SESSION variable is used first; the stored file is used only when the variable is empty.
// The source line prints which one was used.
[[nodiscard]] Status runWhoami(const mcp::Context& ctx, mcp::Auth& auth,
                               const std::string& path) {
  support::SecretText token(platform::Getenv("QUV_SESSION"));
  std::string source = "QUV_SESSION";
  if (token.empty()) {
    auto stored = mcp::LoadSession(path);
    if (!stored) {
      if (stored.error().Is(mcp::ErrNoStoredSession())) {
        return Fail("not signed in: run quv-mcp login or set QUV_SESSION");
      }
      return std::unexpected(std::move(stored).error());
    }
    if (!mcp::SameAPIBase(stored->APIBase, auth.Base)) {
      return Fail("stored session belongs to " + Quote(stored->APIBase) +
                  ", not " + auth.Base);
    }
    token = std::move(stored->Session);
    // The source is shown as the session file path, so the output says which file was used.
    source = path;
  }
  auto who = auth.Whoami(ctx, token);
  token.clear();
  if (!who) return std::unexpected(std::move(who).error());
  say("account_id: " + TerminalSafe(who->AccountID) +
      "\nemail: " + TerminalSafe(who->Email) + "\napi_base: " + auth.Base +
      "\nsource: " + source + "\n");
  return {};
}

// Whether `arg` asks for help: -h, -help, --h or --help, with or without a
// value, as the flag parser reads them.
bool isHelpFlag(std::string_view arg) {
  // Example: "--help=false" loses "--", becomes "help=false", is cut at "=" to "help", and
  // matches. Both "-" and "--" alone become "" and do not match.
  if (!arg.starts_with('-')) return false;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  arg = arg.substr(0, arg.find('='));
  return arg == "h" || arg == "help";
}

[[nodiscard]] Status run(const mcp::Context& ctx, std::string_view name,
                         const std::vector<std::string>& args) {
  QUV_ASSIGN_OR_RETURN(std::string base, quvenv::APIBaseWithDefault("prod"));
  QUV_ASSIGN_OR_RETURN(std::string path,
                       mcp::SessionPath(platform::ProcessEnv()));
  // logout and whoami take no flags and ignore further arguments, but a
  // request for help in the first place shows their usage and does nothing
  // else, as it does for login.
  if (name != "login" && !args.empty() && isHelpFlag(args.front())) {
    // The set has no flags of its own, so parsing just the help argument prints usage; Parse's
    // error is returned, and runSubcommand turns ErrHelp into exit code 2.
    FlagSet flags{std::string(name)};
    std::string usage;
    auto parsed = flags.Parse({args.front()}, &usage);
    say(usage);
    return parsed ? Status() : std::unexpected(std::move(parsed).error());
  }
  mcp::Auth auth;
  // Trailing slashes are removed so the base that is printed and compared with the stored
  // session's base has none.
  auth.Base = std::string(TrimTrailingSlashes(base));
  auth.Out = say;
  if (name == "login") {
    // Only login reads standard input, for the pasted magic link.
    return runLogin(ctx, auth, path, args, std::make_shared<StdinReader>());
  }
  if (name == "logout") return runLogout(ctx, auth, path);
  // runSubcommand has already rejected other names, so anything that reaches this point is whoami.
  return runWhoami(ctx, auth, path);
}

}  // namespace

// Creating the thread can throw; that becomes an ordinary failure. The lambda holds shared_ptrs to
// the slot and the reader, so both stay alive after a cancelled call returns.
Result<std::string> readLine(const mcp::Context& ctx,
                             std::shared_ptr<ByteReader> in) {
  auto slot = std::make_shared<lineSlot>();
  try {
    std::thread([slot, in = std::move(in)] { readInto(slot, in); }).detach();
  } catch (const std::exception& e) {
    return Fail(std::string("read input: ") + e.what());
  }
  std::unique_lock lock(slot->mu);
  for (;;) {
    // The result is checked before cancellation, so a line that is already read wins over a cancel
    // that arrives at the same moment.
    if (slot->result) return std::move(*slot->result);
    if (ctx.Cancelled()) return std::unexpected(mcp::ErrCanceled());
    // The cancellation flag is not tied to this condition variable, so the timed wait makes sure a
    // cancel is noticed within about 20 ms even without a notify.
    slot->ready.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// Names are checked before interrupts are watched, so an unknown name exits with 2 and Ctrl-C
// keeps its default effect.
int runSubcommand(std::string_view name, const std::vector<std::string>& args) {
  if (name != "login" && name != "logout" && name != "whoami") {
    say("quv-mcp: unknown command " + Quote(name) +
        " (want login, logout, or whoami)\n");
    return 2;
  }
  const std::string prefix = "quv-mcp: " + std::string(name) + ": ";
  if (auto watched = platform::WatchInterrupt(); !watched) {
    say(prefix + watched.error().message() + "\n");
    return 1;
  }
  // The destructor stops the interrupt watch on every return path after the watch has started.
  struct unwatch {
    ~unwatch() { platform::StopWatchingInterrupt(); }
  } unwatch_on_return;
  const mcp::Context ctx(&platform::InterruptFlag(),
                         platform::WaitForInterrupt);
  const Status done = run(ctx, name, args);
  if (done) return 0;
  // A help request counts as a usage result, 2, not a failure.
  if (done.error().Is(ErrHelp())) return 2;
  if (mcp::IsCancellation(done.error())) {
    say("quv-mcp: cancelled\n");
    return 1;
  }
  say(prefix + done.error().message() + "\n");
  return 1;
}

}  // namespace quv::cmd
