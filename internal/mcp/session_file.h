// The stored session: session.json in the configuration directory.
//
// The file is one compact JSON object {"session", "account_id",
// "api_base"}, the last two only when not empty. These are plain functions;
// none keeps state, and only SessionPath consults the environment.
#ifndef QUV_INTERNAL_MCP_SESSION_FILE_H_
#define QUV_INTERNAL_MCP_SESSION_FILE_H_

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "platform/environment.h"
#include "support/secret.h"

namespace quv::mcp {

struct StoredSession {
  support::SecretText Session;  // the session token, wiped with the value
  std::string AccountID;        // may be empty
  std::string APIBase;          // the base that issued it; may be empty
};

// "no stored session": LoadSession's error when there is nothing to use.
// Test for it with Is(), also through wrapping.
const Error& ErrNoStoredSession();

// session.json in QUV_CONFIG_DIR (trimmed) when set, else in .config/quv
// under the home directory. Fails with "find home directory: %w".
[[nodiscard]] Result<std::string> SessionPath(const platform::EnvLookup& env);

// Reads the file. A missing file, or one without a token, gives
// ErrNoStoredSession; a file that is not such a JSON object gives "stored
// session file is malformed"; other read failures the platform's error.
[[nodiscard]] Result<StoredSession> LoadSession(const std::string& path);

// Replaces the file with the record: the directory is created (mode 0700)
// as needed; the new content goes to a temporary file of mode 0600 in the
// same directory, is flushed to disk and renamed over the path, so a reader
// sees the old file or the new one. On failure the old file stays and the
// temporary file is removed.
[[nodiscard]] Status SaveSession(const std::string& path,
                                 std::string_view session,
                                 std::string_view account_id,
                                 std::string_view api_base);

// Removes the file; a file that is not there is success.
[[nodiscard]] Status DeleteSession(const std::string& path);

// Whether the stored base names the current one: both trimmed, all
// trailing "/" removed, equal without regard to case; never for an empty
// stored base.
bool SameAPIBase(std::string_view stored, std::string_view current);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_SESSION_FILE_H_
