#include "internal/mcp/service_json.h"

#include <optional>

#include "internal/base/text.h"

namespace quv::mcp {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

Error typeError(std::string_view value, std::string_view name,
                std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(JSONKindName(value)) +
               " into member \"" + std::string(name) + "\" of type " +
               std::string(want));
}

}  // namespace

Result<std::string_view> firstJSONValue(std::string_view body) {
  const std::size_t start = skipSpace(body, 0);
  if (start >= body.size()) return Fail("EOF");
  auto end = ScanJSONValue(body, start);
  if (!end) {
    if (end.error().offset >= body.size()) return Fail("unexpected EOF");
    return Fail(end.error().message);
  }
  return body.substr(start, *end - start);
}

std::optional<std::size_t> JSONValueEnd::Feed(std::string_view chunk) {
  if (state_ == State::kDone) return 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    switch (state_) {
      case State::kLead:
        if (isSpace(c)) break;
        if (c == '{' || c == '[') {
          depth_ = 1;
          state_ = State::kContainer;
        } else if (c == '"') {
          state_ = State::kString;
        } else if (c == '-' || (c >= '0' && c <= '9') ||
                   (c >= 'a' && c <= 'z')) {
          state_ = State::kScalar;
        } else {
          // Not the start of any value: the decode fails at this byte.
          state_ = State::kDone;
          return i + 1;
        }
        break;
      case State::kString:
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = true;
        } else if (c == '"') {
          if (depth_ == 0) {
            state_ = State::kDone;
            return i + 1;
          }
          state_ = State::kContainer;
        }
        break;
      case State::kContainer:
        if (c == '"') {
          state_ = State::kString;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if (c == '}' || c == ']') {
          if (--depth_ == 0) {
            state_ = State::kDone;
            return i + 1;
          }
        }
        break;
      case State::kScalar: {
        const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
                           c == '.';
        if (!token) {
          state_ = State::kDone;
          return i;
        }
        break;
      }
      case State::kDone:
        return 0;
    }
  }
  return std::nullopt;
}

Result<ServiceObject> ServiceObject::From(std::string_view value) {
  ServiceObject out;
  const std::string_view kind = JSONKindName(value);
  if (kind == "null") return out;
  if (kind != "object") {
    return Fail("json: cannot unmarshal " + std::string(kind) +
                " into an object");
  }
  auto members = ObjectMembers(value);
  if (!members) return Fail(members.error().message);
  out.members_ = std::move(*members);
  return out;
}

Result<ServiceObject> ServiceObject::Parse(std::string_view text) {
  auto ok = CheckJSON(text);
  if (!ok) return Fail(ok.error().message);
  return From(text);
}

const std::string_view* ServiceObject::Find(std::string_view name) const {
  const std::string_view* exact = nullptr;
  const std::string_view* folded = nullptr;
  for (const JsonMember& m : members_) {
    if (m.name == name) {
      exact = &m.value;
    } else if (EqualFold(m.name, name)) {
      folded = &m.value;
    }
  }
  return exact != nullptr ? exact : folded;
}

Result<std::string> ServiceObject::String(std::string_view name) const {
  const std::string_view* v = Find(name);
  if (v == nullptr) return std::string();
  const std::string_view kind = JSONKindName(*v);
  if (kind == "null") return std::string();
  if (kind != "string") return std::unexpected(typeError(*v, name, "string"));
  return DecodeJSONString(*v);
}

Result<std::string> ServiceObject::UniqueString(std::string_view name) const {
  std::optional<std::string> seen;
  for (const JsonMember& m : members_) {
    if (m.name != name && !EqualFold(m.name, name)) continue;
    const std::string_view kind = JSONKindName(m.value);
    if (kind != "null" && kind != "string") {
      return std::unexpected(typeError(m.value, name, "string"));
    }
    std::string value = kind == "null" ? "" : DecodeJSONString(m.value);
    if (seen && *seen != value) {
      return Fail("duplicate " + Quote(name) + " members disagree");
    }
    seen = std::move(value);
  }
  return String(name);
}

Result<bool> ServiceObject::Bool(std::string_view name) const {
  const std::string_view* v = Find(name);
  if (v == nullptr) return false;
  const std::string_view kind = JSONKindName(*v);
  if (kind == "null") return false;
  if (kind != "bool") return std::unexpected(typeError(*v, name, "bool"));
  return (*v)[0] == 't';
}

Result<std::vector<std::string_view>> ServiceObject::Array(
    std::string_view name) const {
  const std::string_view* v = Find(name);
  if (v == nullptr) return std::vector<std::string_view>{};
  const std::string_view kind = JSONKindName(*v);
  if (kind == "null") return std::vector<std::string_view>{};
  if (kind != "array") return std::unexpected(typeError(*v, name, "array"));
  return arrayElements(*v);
}

std::vector<std::string_view> arrayElements(std::string_view valid_array) {
  std::vector<std::string_view> out;
  std::size_t i = skipSpace(valid_array, 0) + 1;  // past '['
  i = skipSpace(valid_array, i);
  if (i >= valid_array.size() || valid_array[i] == ']') return out;
  while (true) {
    auto end = ScanJSONValue(valid_array, i);
    if (!end) return out;  // not reached for a valid text
    out.push_back(valid_array.substr(i, *end - i));
    i = skipSpace(valid_array, *end);
    if (i >= valid_array.size() || valid_array[i] != ',') return out;
    i = skipSpace(valid_array, i + 1);
  }
}

}  // namespace quv::mcp
