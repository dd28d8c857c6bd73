/*
 * Reads JSON answers from the service without building a tree: every result is a view into the
 * caller's text, found again on each call. firstJSONValue and JSONValueEnd find where a body's
 * first value ends. firstJSONValue scans a whole body; JSONValueEnd does it byte by byte as chunks
 * arrive, carrying state between feeds. ArrayCursor walks array elements on demand. ServiceObject
 * walks object members through eachMember, and its typed getters go through Find or a full walk,
 * so nothing per member or element is stored.
 */
#include "internal/mcp/service_json.h"

#include <algorithm>
#include <optional>

#include "internal/base/text.h"

namespace quv::mcp {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Builds the message "json: cannot unmarshal <kind> into member "<name>" of type <want>", with the
// kind taken from the raw value.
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
    // A scan error located at or past the last byte means the text ran out inside the value rather
    // than holding a wrong byte.
    if (end.error().offset >= body.size()) return Fail("unexpected EOF");
    return Fail(end.error().message);
  }
  return body.substr(start, *end - start);
}

// A state machine whose fields persist across calls, so a value may be split anywhere between
// chunks. For example, Feed("[1,") gives nullopt; then Feed("\"]\"]x") goes string at 0, skips the
// quoted ']' at 1, closes the string at 2 back to the container, and closes depth 1 at 3,
// returning 4.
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
        // escape_ survives between feeds, so a backslash ending one chunk still keeps a quote that
        // starts the next chunk inside the string.
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = true;
        } else if (c == '"') {
          // Depth 0 means the string is the whole value; inside a container the closing quote only
          // returns to counting brackets.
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
        // The delimiter is not part of the scalar, so the offset is i, not i + 1: "  12 " gives 4.
        // A scalar that ends exactly at a chunk's end stays open until a further byte arrives.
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

// Skips leading white space and the '[', then any space; an empty view, or a ']' at that point,
// leaves the cursor finished with no elements.
ArrayCursor::ArrayCursor(std::string_view valid_array) : text_(valid_array) {
  if (text_.empty()) {
    pos_ = std::string_view::npos;
    return;
  }
  pos_ = skipSpace(text_, skipSpace(text_, 0) + 1);  // past '['
  if (pos_ >= text_.size() || text_[pos_] == ']') pos_ = std::string_view::npos;
}

// Scans one element, then moves past a following ',' and its space, or finishes when anything else
// (the ']') follows. For "[1, 2]": the first call returns "1" and moves to offset 4; the second
// returns "2" and sees ']'.
std::optional<std::string_view> ArrayCursor::Next() {
  if (pos_ == std::string_view::npos) return std::nullopt;
  auto end = ScanJSONValue(text_, pos_);
  if (!end) {  // not reached for a valid text
    pos_ = std::string_view::npos;
    return std::nullopt;
  }
  const std::string_view element = text_.substr(pos_, *end - pos_);
  std::size_t i = skipSpace(text_, *end);
  pos_ = i < text_.size() && text_[i] == ',' ? skipSpace(text_, i + 1)
                                             : std::string_view::npos;
  return element;
}

// Walks with a cursor rather than collecting elements, so counting costs no memory per element.
std::size_t countElements(std::string_view valid_array) {
  std::size_t n = 0;
  for (ArrayCursor c(valid_array); c.Next();) ++n;
  return n;
}

Result<ServiceObject> ServiceObject::From(std::string_view value) {
  const std::string_view kind = JSONKindName(value);
  // Only an object needs the deep check; fromValid accepts null and rejects every other kind by
  // its kind alone.
  if (kind == "object") {
    auto ok = CheckJSON(value);
    if (!ok) return Fail(ok.error().message);
  }
  return fromValid(value);
}

Result<ServiceObject> ServiceObject::Parse(std::string_view text) {
  auto ok = CheckJSON(text);
  if (!ok) return Fail(ok.error().message);
  return fromValid(text);
}

Result<ServiceObject> ServiceObject::fromValid(std::string_view value) {
  ServiceObject out;
  const std::string_view kind = JSONKindName(value);
  // null yields an object with empty text_, which eachMember treats as having no members.
  if (kind == "null") return out;
  if (kind != "object") {
    return Fail("json: cannot unmarshal " + std::string(kind) +
                " into an object");
  }
  out.text_ = value;
  return out;
}

// Assumes text_ is a valid object: each member is the key literal's span, then a skip past space,
// the ':' and more space, then the value's span. The walk stops when the byte after a value is not
// a ','.
template <class F>
void ServiceObject::eachMember(F fn) const {
  if (text_.empty()) return;
  std::size_t i = skipSpace(text_, skipSpace(text_, 0) + 1);  // past '{'
  if (i >= text_.size() || text_[i] == '}') return;
  while (true) {
    auto key_end = ScanJSONValue(text_, i);
    if (!key_end) return;  // not reached for a valid text
    const std::string_view key = text_.substr(i, *key_end - i);
    const std::size_t start = skipSpace(text_, skipSpace(text_, *key_end) + 1);
    auto value_end = ScanJSONValue(text_, start);
    if (!value_end) return;
    fn(key, text_.substr(start, *value_end - start));
    i = skipSpace(text_, *value_end);
    if (i >= text_.size() || text_[i] != ',') return;
    i = skipSpace(text_, i + 1);
  }
}

namespace {

// How a member name literal compares with `name`.
enum class NameMatch { kNone, kFolded, kExact };

NameMatch matchName(std::string_view literal, std::string_view name) {
  // literal includes its quotes, so inner is the undecoded name between them.
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  // A name without escapes or non-ASCII bytes is its own decoding.
  const bool plain = std::ranges::none_of(inner, [](char c) {
    return c == '\\' || static_cast<unsigned char>(c) >= 0x80;
  });
  std::string decoded;
  std::string_view n = inner;
  // A name with a backslash or a non-ASCII byte is decoded before it is compared.
  if (!plain) {
    decoded = DecodeJSONString(literal);
    n = decoded;
  }
  if (n == name) return NameMatch::kExact;
  return EqualFold(n, name) ? NameMatch::kFolded : NameMatch::kNone;
}

}  // namespace

// Every member is visited: a later match of the same kind replaces an earlier one, and any exact
// match beats every folded one. With {"NAME":1,"Name":2,"name":3}, "name" gives 3; without the
// last member it gives 2.
std::optional<std::string_view> ServiceObject::Find(
    std::string_view name) const {
  std::optional<std::string_view> exact, folded;
  eachMember([&](std::string_view key, std::string_view value) {
    switch (matchName(key, name)) {
      case NameMatch::kExact:
        exact = value;
        break;
      case NameMatch::kFolded:
        folded = value;
        break;
      case NameMatch::kNone:
        break;
    }
  });
  return exact ? exact : folded;
}

Result<std::string> ServiceObject::String(std::string_view name) const {
  const auto v = Find(name);
  if (!v) return std::string();
  const std::string_view kind = JSONKindName(*v);
  if (kind == "null") return std::string();
  if (kind != "string") return std::unexpected(typeError(*v, name, "string"));
  return DecodeJSONString(*v);
}

// Each matching member, whether exact or folded, is compared before any value is chosen; after the
// first failure the rest are skipped. {"id":"a","ID":"a"} gives "a", while {"id":"a","Id":null}
// fails because null counts as "".
Result<std::string> ServiceObject::UniqueString(std::string_view name) const {
  std::optional<std::string> seen;
  std::optional<Error> failed;
  eachMember([&](std::string_view key, std::string_view value) {
    if (failed || matchName(key, name) == NameMatch::kNone) return;
    const std::string_view kind = JSONKindName(value);
    if (kind != "null" && kind != "string") {
      failed = typeError(value, name, "string");
      return;
    }
    std::string text = kind == "null" ? "" : DecodeJSONString(value);
    if (seen && *seen != text) {
      failed = Error("duplicate " + Quote(name) + " members disagree");
      return;
    }
    seen = std::move(text);
  });
  if (failed) return std::unexpected(std::move(*failed));
  // All matching members agree here, so String's choice by Find's rules returns that shared value.
  return String(name);
}

Result<bool> ServiceObject::Bool(std::string_view name) const {
  const auto v = Find(name);
  if (!v) return false;
  const std::string_view kind = JSONKindName(*v);
  if (kind == "null") return false;
  if (kind != "bool") return std::unexpected(typeError(*v, name, "bool"));
  // A valid JSON boolean is literally true or false, so its first byte decides.
  return (*v)[0] == 't';
}

Result<std::string_view> ServiceObject::Array(std::string_view name) const {
  const auto v = Find(name);
  // An empty view is what ArrayCursor and countElements treat as an array without elements.
  if (!v) return std::string_view();
  const std::string_view kind = JSONKindName(*v);
  if (kind == "null") return std::string_view();
  if (kind != "array") return std::unexpected(typeError(*v, name, "array"));
  return *v;
}

// The views point into valid_array, which must outlive the returned vector.
std::vector<std::string_view> arrayElements(std::string_view valid_array) {
  std::vector<std::string_view> out;
  for (ArrayCursor c(valid_array); auto e = c.Next();) out.push_back(*e);
  return out;
}

}  // namespace quv::mcp
