/*
 * Table-driven tests of how APIBaseWithDefault picks and checks the API base, and of how Bases
 * names the two environments. Each case sets or unsets QUV_API_BASE and QUV_ENV through ScopedEnv,
 * calls APIBaseWithDefault with "prod" as the default, and compares one string: the base on
 * success, or "error: " plus the message. Expected values are built from ProdAPIBase and
 * DevAPIBase, so the cases keep holding whatever the two hosts are.
 */
#include "internal/quvenv/api_base.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "testing/support/environment.h"

namespace quv::quvenv {
namespace {

// Sets or unsets the two variables for one case and restores them after.
struct ScopedEnv {
  ScopedEnv(const std::optional<std::string>& base,
            const std::optional<std::string>& env)
      : base_("QUV_API_BASE", base), env_("QUV_ENV", env) {}
  quvtest::ScopedEnv base_, env_;
};

TEST(APIBaseWithDefault, ChoosesAndValidates) {
  const std::string prod(ProdAPIBase()), dev(DevAPIBase());
  const std::string ph = prod.substr(8);  // the hosts, after "https://"
  // The suffix every unknown-host message ends with, naming dev's host first and then prod's.
  const std::string hosts = "(want " + dev.substr(8) + " or " + ph + ")";
  // Prod's host in capitals; its case shows host matching ignores case while the base comes back
  // exactly as typed.
  std::string upper = ph;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  struct Case {
    const char* name;
    std::optional<std::string> base, env;
    std::string want;  // the base, or "error: " and the message
  };
  // Unknown-host messages take two forms here: when the base cannot be parsed (bad port, bad
  // escape, blank, escaped ASCII byte, empty host), the whole base is quoted; otherwise the bare
  // host appears, lower-cased, unescaped, and without port or brackets. When QUV_API_BASE is set,
  // QUV_ENV is never consulted, even when it holds an unknown name such as "staging". A base of
  // only white space counts as unset.
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, prod},
      {"trailing slashes", prod + "///", std::nullopt, prod},
      {"host in capitals kept", "https://" + upper, std::nullopt,
       "https://" + upper},
      {"port and path kept", dev + ":8443/v0/", std::nullopt, dev + ":8443/v0"},
      {"query unchecked", "https://" + ph + "?x=1@y", std::nullopt,
       "https://" + ph + "?x=1@y"},
      {"user info refused", "https://u:p@" + ph, std::nullopt,
       "error: http_base must not hold a user name or password"},
      {"user name refused", "https://tok@" + ph + "/v1@x", std::nullopt,
       "error: http_base must not hold a user name or password"},
      {"at sign in path only", prod + "/@x", std::nullopt, prod + "/@x"},
      {"white space around", "  " + dev + " \t", "prod", dev},
      {"base wins over env", prod, "staging", prod},
      {"blank base ignored", "   ", "  DEV ", dev},
      {"env prod", std::nullopt, "prod", prod},
      {"scheme in capitals", "HTTPS://" + ph, std::nullopt,
       "error: http_base must be https:// (TLS only)"},
      {"plain http", "http://" + ph, std::nullopt,
       "error: http_base must be https:// (TLS only)"},
      {"scheme alone", "https://", std::nullopt,
       "error: http_base must be https:// (TLS only)"},
      {"empty host with path", "https:///v1", std::nullopt,
       "error: unknown host \"https:///v1\" " + hosts},
      {"foreign host lowered", "https://Evil.example:443/x", std::nullopt,
       "error: unknown host evil.example " + hosts},
      {"lookalike suffix", prod + ".evil.example", std::nullopt,
       "error: unknown host " + ph + ".evil.example " + hosts},
      {"user info hides no host", prod + "@evil.example", std::nullopt,
       "error: http_base must not hold a user name or password"},
      {"bad port", prod + ":x", std::nullopt,
       "error: unknown host \"" + prod + ":x\" " + hosts},
      {"non-ASCII byte escaped in host", "https://%C3%A9.example", std::nullopt,
       "error: unknown host \xC3\xA9.example " + hosts},
      {"ASCII byte escaped in host", "https://" + ph + "%2F", std::nullopt,
       "error: unknown host \"https://" + ph + "%2F\" " + hosts},
      {"bad escape in host", "https://" + ph + "%G1", std::nullopt,
       "error: unknown host \"https://" + ph + "%G1\" " + hosts},
      {"blank in host", "https://" + ph + " x", std::nullopt,
       "error: unknown host \"https://" + ph + " x\" " + hosts},
      {"bad user info", "https://a b@" + ph, std::nullopt,
       "error: http_base must not hold a user name or password"},
      {"bad escape in path", prod + "/v1/%zz", std::nullopt,
       "error: unknown host \"" + prod + "/v1/%zz\" " + hosts},
      {"bad escape in fragment", prod + "#%4", std::nullopt,
       "error: unknown host \"" + prod + "#%4\" " + hosts},
      {"query not checked", prod + "?q=%zz", std::nullopt, prod + "?q=%zz"},
      {"escapes in path kept", prod + "/a%2Fb", std::nullopt, prod + "/a%2Fb"},
      {"IPv6 literal", "https://[::1]:8443", std::nullopt,
       "error: unknown host ::1 " + hosts},
      {"unknown env", std::nullopt, " staging ",
       "error: unknown env \"staging\" (want dev or prod)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.base, c.env);
    // The default "prod" is what the "nothing set" case expects back.
    auto got = APIBaseWithDefault("prod");
    // Folding an error into the same string lets each case state success or failure in a single
    // field.
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want);
  }
}

// Bases quotes the name as passed, spaces included, whereas the "unknown env" case above quotes
// "staging" trimmed, because envOr trims the variable before Bases sees it.
TEST(Bases, NamesTheTwoEnvironments) {
  EXPECT_EQ(Bases("").value().Name, "prod");
  EXPECT_EQ(Bases(" Dev ").value().APIBase, DevAPIBase());
  EXPECT_EQ(Bases(" x ").error().message(),
            "unknown env \" x \" (want dev or prod)");
}

}  // namespace
}  // namespace quv::quvenv
