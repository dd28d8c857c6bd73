// JSON as the program writes it, and a scanner for raw JSON texts.
//
// Output rules: compact, no white space between tokens; members of composed
// objects (JsonValue::Object) in the byte order of their names, members of
// records (JsonValue::Record) in the order they were added; raw JSON
// (JsonValue::Raw) is written compacted with its own member order and number
// text. Inside strings "<", ">" and "&" become \u003c, \u003e and \u0026,
// U+2028 and U+2029 become \u2028 and \u2029, and a byte that is not valid
// UTF-8 becomes \ufffd.
#ifndef QUV_INTERNAL_BASE_JSON_H_
#define QUV_INTERNAL_BASE_JSON_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace quv {

// Where WriteJSON sends its output: each call gets the next piece of the
// text. An error stops the writing.
using ByteSink = std::function<Status(std::string_view bytes)>;

// The size of the pieces WriteJSON hands to its sink (a piece may be a few
// bytes longer; the last one is shorter).
inline constexpr std::size_t kJSONPieceSize = 64 * 1024;

// A text composed as it is written, from data held elsewhere, so that a
// large text (a service answer re-indented for display) never exists whole
// beside what it is made of. A value made of a source (JsonValue::StringFrom,
// JsonValue::RawFrom) asks the source for its text each time it is encoded.
class JsonSource {
 public:
  virtual ~JsonSource() = default;

  // Hands the text, in order, to `sink`, in pieces of any size. Stops at
  // the first sink error and returns it.
  [[nodiscard]] virtual Status WriteText(const ByteSink& sink) const = 0;
  // Hands over CompactJSON(text, true) the same way: the form a raw value
  // of the text takes. Only sources whose text is one valid JSON value are
  // used as raw values.
  [[nodiscard]] virtual Status WriteCompact(const ByteSink& sink) const = 0;
};

// A JSON value under construction for output.
class JsonValue {
 public:
  enum class Kind {
    kNull,
    kBool,
    kInt,
    kString,
    kRaw,
    kArray,
    kObject,
    kRecord
  };

  JsonValue() = default;  // null

  static JsonValue Null() { return JsonValue(); }
  static JsonValue Bool(bool b);
  static JsonValue Int(int64_t n);
  static JsonValue String(std::string s);
  // A string whose text is shared, not copied: several values (a text and
  // the same text as raw JSON) may hold one large text. `s` must not be
  // null.
  static JsonValue String(std::shared_ptr<const std::string> s);
  // A JSON text embedded as it is. It must be one valid JSON value (white
  // space around it allowed); otherwise encoding fails.
  static JsonValue Raw(std::string json);
  // The same over a shared text; `json` must not be null.
  static JsonValue Raw(std::shared_ptr<const std::string> json);
  // A string whose text the source composes as it is written; `source`
  // must not be null. text() is empty for it.
  static JsonValue StringFrom(std::shared_ptr<const JsonSource> source);
  // A raw value whose JSON text the source composes as it is written (its
  // WriteCompact form); `source` must not be null and its text must be one
  // valid JSON value: it is not checked. text() is empty for it.
  static JsonValue RawFrom(std::shared_ptr<const JsonSource> source);
  static JsonValue Array();
  // An object whose members are written sorted by name. Set replaces a
  // member of the same name.
  static JsonValue Object();
  // An object whose members are written in the order they were set.
  static JsonValue Record();

  // Adds or replaces a member (objects and records only). Returns *this.
  JsonValue& Set(std::string name, JsonValue value);
  // Appends an element (arrays only). Returns *this.
  JsonValue& Push(JsonValue value);

  Kind kind() const { return kind_; }
  bool bool_value() const { return bool_; }
  int64_t int_value() const { return int_; }
  // The text of a string, or the JSON text of a raw value; empty for the
  // other kinds and for values made of a source.
  const std::string& text() const;
  // The source of a string or raw value made of one, else nullptr.
  const JsonSource* source() const { return source_.get(); }
  const std::vector<JsonValue>& elements() const { return elements_; }
  const std::vector<std::pair<std::string, JsonValue>>& members() const {
    return members_;
  }
  // The member of that exact name, or nullptr.
  const JsonValue* Find(std::string_view name) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  int64_t int_ = 0;
  std::shared_ptr<const std::string> text_;   // strings and raw values
  std::shared_ptr<const JsonSource> source_;  // or what composes them
  std::vector<JsonValue> elements_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// Compact JSON text of the value. Fails when a raw value is not valid JSON.
[[nodiscard]] Result<std::string> EncodeJSON(const JsonValue& value);

// The same, indented as IndentJSON does (no prefix, `indent` per level).
[[nodiscard]] Result<std::string> EncodeJSONIndent(const JsonValue& value,
                                                   std::string_view indent);

// Writes the compact JSON text of the value, then `suffix`, to `sink`: the
// bytes of EncodeJSON followed by the suffix, handed over in pieces of about
// kJSONPieceSize bytes, so that a large value is never held twice. A text
// that fits in one piece is one call. Every raw value (but those made of a
// source) is checked before the first byte is written: a value that fails
// to encode writes nothing and fails with EncodeJSON's error. A sink error
// stops the writing at once and is returned; the text may then be cut anywhere.
[[nodiscard]] Status WriteJSON(const JsonValue& value, std::string_view suffix,
                               const ByteSink& sink);

namespace json_internal {
class Emitter;
}

// Composes a text for a sink: what is appended is handed over in pieces of
// about kJSONPieceSize, so that a large text is never held whole. After a
// sink error nothing more is handed over and appending does nothing; Finish
// returns that error. `sink` must outlive the writer.
class JsonStreamWriter {
 public:
  explicit JsonStreamWriter(const ByteSink& sink);
  ~JsonStreamWriter();
  JsonStreamWriter(const JsonStreamWriter&) = delete;
  JsonStreamWriter& operator=(const JsonStreamWriter&) = delete;

  void Append(std::string_view bytes);
  // Appends what AppendIndentedJSON appends for the same arguments. The
  // text must have passed CheckJSON.
  void AppendIndented(std::string_view valid, std::string_view prefix,
                      std::string_view indent);
  // Appends CompactJSON(valid, escape_html). The text must have passed
  // CheckJSON.
  void AppendCompact(std::string_view valid, bool escape_html);
  // Whether a sink error has stopped the writing.
  bool failed() const;
  // Hands over what is left; returns the first sink error, if any.
  [[nodiscard]] Status Finish();

 private:
  std::unique_ptr<json_internal::Emitter> out_;
};

// Appends `s` as a JSON string literal, with the escapes of the output rules.
void AppendJSONString(std::string& out, std::string_view s);

// Where a JSON text went wrong: a message and the byte offset of the problem.
// The message quotes at most the one offending character.
struct JsonSyntaxError {
  std::string message;
  std::size_t offset = 0;
};

// Scans one JSON value that begins at `pos`, after optional white space, and
// returns the offset just past its last byte. Nesting deeper than 10,000
// levels is refused.
[[nodiscard]] std::expected<std::size_t, JsonSyntaxError> ScanJSONValue(
    std::string_view text, std::size_t pos = 0);

// Checks that `text` is exactly one JSON value with optional white space
// around it.
[[nodiscard]] std::expected<void, JsonSyntaxError> CheckJSON(
    std::string_view text);
inline bool ValidJSON(std::string_view text) {
  return CheckJSON(text).has_value();
}

// Removes the white space between the tokens of a valid JSON text, and
// writes each byte inside a string that is not valid UTF-8 as \ufffd, so the
// output is valid UTF-8. With `escape_html`, also writes "<", ">", "&",
// U+2028 and U+2029 as escapes. The text must have passed CheckJSON.
std::string CompactJSON(std::string_view valid, bool escape_html);

// How deeply the objects and arrays of a valid JSON text nest: 0 for a
// scalar, 1 for "[]" or {"a":1}, 2 for [[]]. Linear in the text's size.
std::size_t JSONDepth(std::string_view valid);

// Re-indents a valid JSON text: every element of an object or array on a
// line of its own, starting with `prefix` and one `indent` per level, ": "
// after member names, empty objects and arrays on one line. White space
// before the value is dropped; white space after it is kept as it came. The
// output begins with neither prefix nor indent. The text must have passed
// CheckJSON.
std::string IndentJSON(std::string_view valid, std::string_view prefix,
                       std::string_view indent);

// Appends to `out` what IndentJSON(CompactJSON(valid, true), prefix, indent)
// returns, in one pass and without the intermediate texts: the value
// re-indented, its strings with the escapes of CompactJSON, no white space
// after it. The text must have passed CheckJSON.
void AppendIndentedJSON(std::string& out, std::string_view valid,
                        std::string_view prefix, std::string_view indent);

// One member of a JSON object: its decoded name and its raw value text.
struct JsonMember {
  std::string name;
  std::string_view value;
  std::size_t offset = 0;  // where the value begins in the scanned text
};

// Decodes a JSON string literal (quotes included) into UTF-8. Invalid UTF-8
// and lone surrogates become U+FFFD. The literal must be valid.
std::string DecodeJSONString(std::string_view literal);

// The members of the object that is the whole of `text` (white space
// around allowed), in the order written, duplicates included. Fails with the
// syntax error for an invalid text, and with the message "not an object" (at
// the value's offset) for a valid value of another kind.
[[nodiscard]] std::expected<std::vector<JsonMember>, JsonSyntaxError>
ObjectMembers(std::string_view text);

// The JSON kind of a valid raw value, by its first byte: "object", "array",
// "string", "number", "bool" or "null".
std::string_view JSONKindName(std::string_view valid);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_JSON_H_
