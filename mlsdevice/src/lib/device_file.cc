/*
 * Reads and writes device.json. A hand-written Reader walks the bytes with a single position,
 * pos_, and accepts the record as either an object or a two-string array. It checks every value it
 * skips for well-formedness, and every error carries the line and column of pos_ at the moment it
 * failed. The writer emits one fixed layout, and the hex helpers map the support library's results
 * onto this module's error texts.
 */
#include "mlsdevice/src/lib/device_file.h"

#include <optional>

#include "support/hex.h"
#include "support/json_string.h"
#include "support/try.h"
#include "support/utf8.h"

namespace mlsdevice {
namespace {

// Only skip_value checks this limit. Object members are skipped at depth 2, so a member value may
// hold 126 nested containers (the 126th sits at depth 127), while a 127th would reach depth 128
// and is refused.
constexpr int kMaxDepth = 127;

// A strict reader over the bytes of device.json.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  // Only an object or an array may be the top-level value. A scalar start gets a type error
  // instead of the generic one.
  std::expected<DeviceFile, std::string> record() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    const std::uint8_t c = peek();
    DeviceFile out;
    if (c == '{') {
      QUV_ASSIGN_OR_RETURN(out, object());
    } else if (c == '[') {
      QUV_ASSIGN_OR_RETURN(out, array());
    } else if (c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
               c == 'f' || c == 'n') {
      return fail("invalid type: expected a device record (object or array)");
    } else {
      // Anything else lands here, including a byte-order mark or a form feed.
      return fail("expected value");
    }
    skip_ws();
    // After the record, only the four whitespace bytes may follow.
    if (!at_end()) return fail("trailing characters");
    return out;
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }
  std::uint8_t peek() const { return in_[pos_]; }

  std::unexpected<std::string> fail(std::string_view what) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos_ && i < in_.size(); ++i) {
      if (in_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    if (pos_ < in_.size()) ++column;
    return std::unexpected(std::string(what) + " at line " +
                           std::to_string(line) + " column " +
                           std::to_string(column));
  }

  // A form feed is not skipped, unlike some JSON readers.
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                         peek() == '\r')) {
      ++pos_;
    }
  }

  // The record object: depth 1.
  std::expected<DeviceFile, std::string> object() {
    // The caller has already seen '{' under pos_.
    ++pos_;  // '{'
    std::optional<std::string> identity, public_key;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != '"') return fail("key must be a string");
        QUV_ASSIGN_OR_RETURN(const std::string name, string());
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != ':') return fail("expected `:`");
        ++pos_;
        skip_ws();
        if (name == "identity" || name == "public_key") {
          auto& slot = name == "identity" ? identity : public_key;
          // A repeated name is refused before its value is read.
          if (slot) return fail("duplicate member `" + name + "`");
          if (at_end()) return fail("EOF while parsing a value");
          if (peek() != '"') {
            // The wrong-typed value is skipped first, so a malformed value reports its own error,
            // and a well-formed one gets the type error positioned just after it.
            QUV_TRY(skip_value(2));
            return fail("invalid type: member `" + name + "` must be a string");
          }
          QUV_ASSIGN_OR_RETURN(slot, string());
        } else {
          QUV_TRY(skip_value(2));
        }
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() == ',') {
          ++pos_;
          skip_ws();
          // A comma directly followed by '}' is refused.
          if (!at_end() && peek() == '}') return fail("trailing comma");
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          break;
        }
        return fail("expected `,` or `}`");
      }
    }
    // These checks run after the closing brace, so "{}" reports the missing identity first.
    if (!identity) return fail("missing member `identity`");
    if (!public_key) return fail("missing member `public_key`");
    return DeviceFile{std::move(*identity), std::move(*public_key)};
  }

  // The record array: exactly two strings.
  std::expected<DeviceFile, std::string> array() {
    ++pos_;  // '['
    std::string fields[2];
    // The second pass requires a comma before its element. A ']' met before element i reports
    // length i, so "[\"i\"]" gives "invalid length 1" and "[]" gives "invalid length 0".
    for (int i = 0; i < 2; ++i) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        return fail("invalid length " + std::to_string(i) +
                    ", expected an array of 2 strings");
      }
      if (i == 1) {
        if (peek() != ',') return fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') return fail("trailing comma");
      }
      if (peek() != '"') {
        QUV_TRY(skip_value(2));
        return fail("invalid type: array element must be a string");
      }
      QUV_ASSIGN_OR_RETURN(fields[i], string());
    }
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    // A comma after the second string means a third element, so it is reported as trailing
    // characters.
    if (peek() == ',') return fail("trailing characters: more than 2 elements");
    if (peek() != ']') return fail("expected `,` or `]`");
    ++pos_;
    return DeviceFile{std::move(fields[0]), std::move(fields[1])};
  }

  // Skips one well-formed value at nesting level `depth` (if a container).
  std::expected<void, std::string> skip_value(int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    const std::uint8_t c = peek();
    if (c == '"') {
      QUV_TRY(string());
      return {};
    }
    if (c == '{' || c == '[') {
      if (depth > kMaxDepth) return fail("recursion limit exceeded");
      const bool is_object = c == '{';
      const char close = is_object ? '}' : ']';
      ++pos_;
      skip_ws();
      // An empty container closes at once, with no element required.
      if (!at_end() && peek() == close) {
        ++pos_;
        return {};
      }
      for (;;) {
        skip_ws();
        if (is_object) {
          if (at_end()) return fail("EOF while parsing an object");
          if (peek() != '"') return fail("key must be a string");
          QUV_TRY(string());
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object");
          if (peek() != ':') return fail("expected `:`");
          ++pos_;
          skip_ws();
        }
        // Elements are skipped one level deeper than their container.
        QUV_TRY(skip_value(depth + 1));
        skip_ws();
        if (at_end()) {
          return fail(is_object ? "EOF while parsing an object"
                                : "EOF while parsing a list");
        }
        if (peek() == ',') {
          ++pos_;
          skip_ws();
          if (!at_end() && peek() == close) return fail("trailing comma");
          continue;
        }
        if (peek() == close) {
          ++pos_;
          return {};
        }
        return fail(is_object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("expected value");
  }

  // Matches the word byte by byte, so "tru," fails at the comma with "expected ident".
  std::expected<void, std::string> literal(std::string_view word) {
    for (char w : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != static_cast<std::uint8_t>(w)) return fail("expected ident");
      ++pos_;
    }
    return {};
  }

  // Follows the JSON number grammar without computing a value. There is an optional minus, no
  // leading zero before more digits ("01" fails), at least one digit after '.', and an exponent
  // with an optional sign and at least one digit. A lone "-" fails.
  std::expected<void, std::string> number() {
    auto digit = [this] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') ++pos_;
    if (!digit()) return fail("invalid number");
    if (peek() == '0') {
      ++pos_;
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    return {};
  }

  // Reads exactly four hex digits, most significant first, so "00e9" yields 0xe9.
  std::expected<std::uint32_t, std::string> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const int d = support::hex_digit_value(peek());
      if (d < 0) return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  // Length of a valid UTF-8 sequence starting at pos_, or 0.
  std::size_t utf8_length() const {
    const support::Utf8Rune d = support::decode_utf8(
        {reinterpret_cast<const char*>(in_.data()), in_.size()}, pos_);
    return d.valid ? d.size : 0;
  }

  // Starts on the opening quote and leaves pos_ just past the closing one. The result is the
  // decoded content.
  std::expected<std::string, std::string> string() {
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const std::uint8_t c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw bytes below 0x20, such as a tab, must be escaped.
      if (c < 0x20) {
        return fail("control character found while parsing a string");
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) return fail("EOF while parsing a string");
        const std::uint8_t e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            QUV_ASSIGN_OR_RETURN(std::uint32_t cp, hex4());
            // A low surrogate may only follow a high one.
            if (cp >= 0xdc00 && cp <= 0xdfff) {
              return fail("lone trailing surrogate in hex escape");
            }
            if (cp >= 0xd800 && cp <= 0xdbff) {
              if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' ||
                  in_[pos_ + 1] != 'u') {
                return fail("lone leading surrogate in hex escape");
              }
              pos_ += 2;
              QUV_ASSIGN_OR_RETURN(const std::uint32_t lo, hex4());
              if (lo < 0xdc00 || lo > 0xdfff) {
                return fail("lone leading surrogate in hex escape");
              }
              cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
            }
            support::append_utf8(out, cp);
            break;
          }
          default:
            // Steps back so that the error's column points at the bad escape letter.
            --pos_;
            return fail("invalid escape");
        }
        continue;
      }
      // ASCII bytes are copied as they are.
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      // Multibyte UTF-8 is validated, then copied raw.
      const std::size_t n = utf8_length();
      if (n == 0) return fail("invalid unicode code point");
      out.append(reinterpret_cast<const char*>(in_.data() + pos_), n);
      pos_ += n;
    }
  }

  // The span does not own the bytes; they must outlive the Reader.
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace

// The layout is fixed, with two-space indents and no final line feed. kControls escapes only
// quote, backslash and control characters, leaving other bytes raw.
std::string device_file_to_json(const DeviceFile& file) {
  std::string out = "{\n  \"identity\": ";
  support::append_json_string(out, file.identity,
                              support::JsonEscape::kControls);
  out += ",\n  \"public_key\": ";
  support::append_json_string(out, file.public_key,
                              support::JsonEscape::kControls);
  out += "\n}";
  return out;
}

std::expected<DeviceFile, std::string> deserialize_device_file(
    std::span<const std::uint8_t> bytes) {
  // A fresh Reader starts at position 0 for each call.
  return Reader(bytes).record();
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  return support::hex_encode(bytes);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_public_key_hex(
    std::string_view text) {
  // An odd length maps to its own text, and every other decode error maps to "invalid". The "abg"
  // test case shows that odd length is reported even when a character is also bad.
  auto bytes = support::hex_decode(text);
  if (bytes) return std::move(*bytes);
  return std::unexpected(bytes.error() == support::HexError::kOddLength
                             ? "public key hex is odd length"
                             : "public key hex is invalid");
}

}  // namespace mlsdevice
