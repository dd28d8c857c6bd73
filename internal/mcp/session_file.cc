#include "internal/mcp/session_file.h"

#include <optional>
#include <utility>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/path.h"

namespace quv::mcp {

namespace {

constexpr std::string_view kFileName = "session.json";
constexpr std::string_view kTempPrefix = ".session-";
// A session file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFileSize = 1 << 20;

// The members of the record, in the order of StoredSession's fields.
enum class Field { kSession, kAccountID, kAPIBase };

// The field a member name fills: the exact name, else without regard to
// case; nullopt for an unknown member.
std::optional<Field> sessionFieldFor(std::string_view name) {
  constexpr std::pair<std::string_view, Field> kFields[] = {
      {"session", Field::kSession},
      {"account_id", Field::kAccountID},
      {"api_base", Field::kAPIBase}};
  for (const auto& [key, field] : kFields) {
    if (name == key) return field;
  }
  for (const auto& [key, field] : kFields) {
    if (EqualFold(name, key)) return field;
  }
  return std::nullopt;
}

}  // namespace

const Error& ErrNoStoredSession() {
  static const Error e = Error::Sentinel("no stored session");
  return e;
}

Result<std::string> SessionPath(const platform::EnvLookup& env) {
  const std::string configured = env("QUV_CONFIG_DIR");
  const std::string_view dir = TrimSpace(configured);
  if (!dir.empty()) return platform::JoinPath({dir, kFileName});
  auto home = platform::HomeDir();
  if (!home)
    return std::unexpected(Error::Wrap("find home directory", home.error()));
  return platform::JoinPath({*home, ".config", "quv", kFileName});
}

Result<StoredSession> LoadSession(const std::string& path) {
  // Only a regular file is read, so a FIFO or a device in its place cannot
  // block the program or fill its memory.
  auto data = platform::ReadRegularFile(path, kMaxFileSize);
  if (!data) {
    if (platform::IsNotExist(data.error())) {
      return std::unexpected(ErrNoStoredSession());
    }
    return std::unexpected(data.error());
  }
  const auto malformed = [] {
    return Fail("stored session file is malformed");
  };
  StoredSession s;
  auto members = ObjectMembers(*data);
  if (!members) {
    if (!ValidJSON(*data) || JSONKindName(*data) != "null") return malformed();
    members.emplace();  // null: nothing stored
  }
  for (const JsonMember& m : *members) {
    const std::optional<Field> field = sessionFieldFor(m.name);
    if (!field) continue;
    const std::string_view kind = JSONKindName(m.value);
    if (kind == "null") continue;
    if (kind != "string") return malformed();
    std::string value = DecodeJSONString(m.value);
    switch (*field) {
      case Field::kSession:
        s.Session = support::SecretText(std::move(value));
        break;
      case Field::kAccountID:
        s.AccountID = std::move(value);
        break;
      case Field::kAPIBase:
        s.APIBase = std::move(value);
        break;
    }
  }
  if (s.Session.empty()) return std::unexpected(ErrNoStoredSession());
  return s;
}

Status SaveSession(const std::string& path, std::string_view session,
                   std::string_view account_id, std::string_view api_base) {
  QUV_TRY(platform::MkdirAll(platform::DirName(path), 0700));
  JsonValue record = JsonValue::Record();
  record.Set("session", JsonValue::String(std::string(session)));
  if (!account_id.empty()) {
    record.Set("account_id", JsonValue::String(std::string(account_id)));
  }
  if (!api_base.empty()) {
    record.Set("api_base", JsonValue::String(std::string(api_base)));
  }
  QUV_ASSIGN_OR_RETURN(const std::string encoded, EncodeJSON(record));
  // A save killed outright (SIGKILL, a power cut) leaves its temporary file,
  // token and all; the next save clears those of ours that are not new.
  platform::RemoveStaleTempFiles(platform::DirName(path), kTempPrefix,
                                 std::chrono::seconds(60));
  return platform::WriteFileAtomic(path, encoded, kTempPrefix, 0600);
}

Status DeleteSession(const std::string& path) {
  auto removed = platform::Remove(path);
  if (!removed && !platform::IsNotExist(removed.error())) return removed;
  return {};
}

bool SameAPIBase(std::string_view stored, std::string_view current) {
  const std::string_view a = TrimTrailingSlashes(TrimSpace(stored));
  const std::string_view b = TrimTrailingSlashes(TrimSpace(current));
  if (a.empty()) return false;
  return EqualFold(a, b);
}

}  // namespace quv::mcp
