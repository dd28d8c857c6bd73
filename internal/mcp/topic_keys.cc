/*
 * Turns the QUV_KEYS text into a map from topic id to token in stages. It trims the text, checks
 * the JSON syntax, requires an object whose values are all strings or null, decodes the members
 * with the later of equal names kept, and finally trims names and drops entries with an empty name
 * or value. Every error gives only a byte offset into the text as passed in, never any of its
 * content.
 */
#include "internal/mcp/topic_keys.h"

#include "internal/base/json.h"
#include "internal/base/text.h"

namespace quv::mcp {

namespace {

std::unexpected<Error> malformed(std::string why) {
  return Fail("QUV_KEYS must be a JSON object of topic_id -> token: " +
              std::move(why));
}

}  // namespace

Result<std::map<std::string, std::string>> ParseTopicKeys(
    std::string_view text) {
  std::map<std::string, std::string> keys;
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return keys;
  // Offsets are reported against the text as given.
  const std::size_t lead =
      static_cast<std::size_t>(trimmed.data() - text.data());
  const auto at = [&](std::size_t offset) {
    return " at byte offset " + std::to_string(lead + offset);
  };
  if (auto ok = CheckJSON(trimmed); !ok) {
    // A message starting "unexpected end" marks input that was cut short, which is reported apart
    // from other syntax errors.
    const bool cut = ok.error().message.starts_with("unexpected end");
    return malformed((cut ? "unexpected end of JSON input" : "invalid JSON") +
                     at(ok.error().offset));
  }
  const std::string_view kind = JSONKindName(trimmed);
  if (kind == "null") return Fail("QUV_KEYS contains no entries");
  if (kind != "object") {
    return malformed("found a JSON " + std::string(kind) + at(0));
  }
  auto members = ObjectMembers(trimmed);
  if (!members) return malformed("invalid JSON" + at(members.error().offset));
  // Every value is checked before any is decoded, so one non-string value anywhere refuses the
  // whole text.
  for (const JsonMember& m : *members) {
    const std::string_view value_kind = JSONKindName(m.value);
    if (value_kind != "string" && value_kind != "null") {
      return malformed("the value" + at(m.offset) + " is a " +
                       std::string(value_kind) + ", not a string");
    }
  }
  std::map<std::string, std::string> decoded;  // of equal names the later
  for (const JsonMember& m : *members) {
    // Assignment into the map lets a later equal name overwrite an earlier one. A null value
    // becomes an empty string here, and is then dropped by the empty-value check below.
    decoded[m.name] = JSONKindName(m.value) == "string"
                          ? DecodeJSONString(m.value)
                          : std::string();
  }
  for (auto& [raw_name, value] : decoded) {
    const std::string_view name = TrimSpace(raw_name);
    if (name.empty() || value.empty()) continue;
    keys[std::string(name)] = std::move(value);
  }
  if (keys.empty()) return Fail("QUV_KEYS contains no entries");
  return keys;
}

}  // namespace quv::mcp
