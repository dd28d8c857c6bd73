/*
 * Encodes JsonValue trees as compact JSON, either whole into one string or handed to a ByteSink in
 * pieces of about kJSONPieceSize, and scans, compacts, re-indents and decodes JSON texts.
 * EncodeJSON and WriteJSON first run checkRaw over the tree, then encode walks it recursively into
 * an Emitter, which holds the output buffer and the first error. Strings go through
 * AppendJSONString or, in slices, through StringWriter; raw values go through appendCompact or
 * their JsonSource. The text templates accept either an Emitter or a plain std::string, with spill
 * and stopped doing nothing for the string. ScanJSONValue is the iterative scanner behind
 * CheckJSON, indentTo and ObjectMembers.
 */
#include "internal/base/json.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "internal/base/utf8.h"
#include "support/json_string.h"

namespace quv {

namespace json_internal {

// The encoder's output: a buffer handed to the sink each time it holds a
// piece, or kept whole when there is no sink.
class Emitter {
 public:
  // With no sink nothing is ever handed over, and Take later returns the whole text.
  explicit Emitter(const ByteSink* sink = nullptr) : sink_(sink) {}

  void push_back(char c) { buf_.push_back(c); }
  void append(std::string_view s) { buf_.append(s); }
  std::string& buffer() { return buf_; }
  bool streaming() const { return sink_ != nullptr; }
  bool failed() const { return !status_; }
  const Status& status() const { return status_; }

  // Hands the buffer over once it holds a piece.
  void Spill() {
    // Below one piece this does nothing, so many small appends share one sink call. A piece
    // overshoots kJSONPieceSize by at most what the append that crossed the limit added.
    if (sink_ != nullptr && buf_.size() >= kJSONPieceSize) flush();
  }
  // Appends bytes that may be long, handing over a piece each time the
  // buffer fills, so that pieces keep their size.
  void AppendInPieces(std::string_view s) {
    while (!s.empty() && !failed()) {
      // Example when streaming: with 60000 bytes buffered and 10000 to add, room is 65536 - 60000
      // = 5536. That part fills the buffer to exactly one piece, Spill hands it over, and the next
      // turn gets room 65536 for the other 4464 bytes. A buffer already past a piece gets room 0
      // and is only flushed.
      const std::size_t room =
          streaming() ? kJSONPieceSize - std::min(kJSONPieceSize, buf_.size())
                      : s.size();
      buf_.append(s.substr(0, room));
      s.remove_prefix(std::min(room, s.size()));
      Spill();
    }
  }
  // Records an error that is not the sink's; the first error stays.
  void Fail(Error e) {
    // Only an ok status is replaced, so neither a later Fail nor a later sink error hides the
    // first one.
    if (status_) status_ = std::unexpected(std::move(e));
  }
  // Hands over the rest; the first sink error, if any.
  Status Finish() {
    // An empty remainder causes no extra sink call.
    if (sink_ != nullptr && !buf_.empty()) flush();
    return status_;
  }
  std::string Take() { return std::move(buf_); }

 private:
  void flush() {
    // Once failed, the sink is never called again, but the buffer is still cleared below so that
    // output written after the failure does not pile up.
    if (status_) status_ = (*sink_)(buf_);
    buf_.clear();
  }

  const ByteSink* sink_;
  std::string buf_;
  Status status_;
};

}  // namespace json_internal

namespace {

// The limit on containers open at once in ScanJSONValue's stack; the header gives it as 10,000
// levels.
constexpr std::size_t kMaxDepth = 10000;
constexpr char kHex[] = "0123456789abcdef";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Printable ASCII is quoted as is ('a'), the apostrophe is escaped, and any other byte is written
// in lowercase hex, so 0x0A becomes '\x0a'.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + char(c) + "'";
  std::string s = "'\\x";
  s += kHex[c >> 4];
  s += kHex[c & 0xF];
  s += "'";
  return s;
}

// The error's offset is i itself, the offending byte.
std::unexpected<JsonSyntaxError> invalidChar(std::string_view text,
                                             std::size_t i,
                                             std::string_view context) {
  return std::unexpected(JsonSyntaxError{
      "invalid character " + quoteChar(static_cast<unsigned char>(text[i])) +
          " " + std::string(context),
      i});
}

// The offset is the text's length, one past its last byte.
std::unexpected<JsonSyntaxError> unexpectedEnd(std::string_view text) {
  return std::unexpected(
      JsonSyntaxError{"unexpected end of JSON input", text.size()});
}

// Each scanner below starts at the first byte of its token and returns the
// offset past its last byte.
std::expected<std::size_t, JsonSyntaxError> scanString(std::string_view text,
                                                       std::size_t i) {
  const std::size_t n = text.size();
  // Precondition: text[i] is the opening quote.
  ++i;  // opening quote
  while (true) {
    if (i >= n) return unexpectedEnd(text);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    // Raw control bytes are refused; bytes from 0x80 up pass without any UTF-8 check, since c is
    // unsigned.
    if (c < 0x20) return invalidChar(text, i, "in string literal");
    if (c != '\\') {
      ++i;
      continue;
    }
    ++i;
    if (i >= n) return unexpectedEnd(text);
    switch (text[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++i;
        break;
      case 'u':
        ++i;
        // Exactly four hex digits, with i moved past each one.
        for (int k = 0; k < 4; ++k, ++i) {
          if (i >= n) return unexpectedEnd(text);
          if (!isHex(text[i])) {
            return invalidChar(text, i, "in \\u hexadecimal character escape");
          }
        }
        break;
      default:
        return invalidChar(text, i, "in string escape code");
    }
  }
}

// Precondition: text[i] is '-' or a digit, as the caller chose it. Example "-0.5e+3": the sign,
// "0", ".5", then "e", "+", "3", returning the offset past "3".
std::expected<std::size_t, JsonSyntaxError> scanNumber(std::string_view text,
                                                       std::size_t i) {
  const std::size_t n = text.size();
  if (text[i] == '-') {
    ++i;
    if (i >= n) return unexpectedEnd(text);
    if (!isDigit(text[i])) return invalidChar(text, i, "in numeric literal");
  }
  // A leading zero takes no further digits, so in "012" the scan ends after "0" and the caller
  // then reports the '1'.
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < n && isDigit(text[i])) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n) return unexpectedEnd(text);
    if (!isDigit(text[i])) {
      return invalidChar(text, i, "after decimal point in numeric literal");
    }
    while (i < n && isDigit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    // The exponent sign is optional, but at least one digit must follow.
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n) return unexpectedEnd(text);
    if (!isDigit(text[i])) {
      return invalidChar(text, i, "in exponent of numeric literal");
    }
    while (i < n && isDigit(text[i])) ++i;
  }
  return i;
}

std::expected<std::size_t, JsonSyntaxError> scanLiteral(std::string_view text,
                                                        std::size_t i,
                                                        std::string_view word) {
  // k starts at 1 because the caller picked `word` by its first byte, which therefore already
  // matches.
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (i + k >= text.size()) return unexpectedEnd(text);
    if (text[i + k] != word[k]) {
      return invalidChar(text, i + k,
                         "in literal " + std::string(word) + " (expecting " +
                             quoteChar(static_cast<unsigned char>(word[k])) +
                             ")");
    }
  }
  return i + word.size();
}

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

using json_internal::Emitter;

// spill and stopped let the templates below serve both an Emitter and a std::string; for a string
// they do nothing and never stop.
template <class Out>
void spill(Out& out) {
  if constexpr (std::is_same_v<Out, Emitter>) out.Spill();
}

template <class Out>
bool stopped(const Out& out) {
  if constexpr (std::is_same_v<Out, Emitter>) {
    return out.failed();
  } else {
    return false;
  }
}

template <class Out>
void newline(Out& out, std::string_view prefix, std::string_view indent,
             std::size_t depth) {
  // Each new line starts with the prefix, then one indent per level.
  out.push_back('\n');
  out.append(prefix);
  for (std::size_t k = 0; k < depth; ++k) out.append(indent);
}

void appendEscape(auto& out, unsigned char c) {
  out.append("\\u00");
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Copies the string token whose opening quote is valid[i] and returns the
// offset past its closing quote. With `clean` the bytes inside that are not
// UTF-8 become \ufffd and, with `html` too, "<", ">", "&", U+2028 and U+2029
// become escapes; without it every byte is copied as it is.
template <class Out>
std::size_t copyString(Out& out, std::string_view valid, std::size_t i,
                       bool clean, bool html) {
  out.push_back('"');
  for (++i; i < valid.size(); ++i) {
    if constexpr (std::is_same_v<Out, Emitter>) {
      // The check sits inside the string loop so that one long string cannot grow the buffer much
      // past a piece. On a sink failure it returns valid.size(), which ends the loops of every
      // caller.
      if (out.buffer().size() >= kJSONPieceSize) {
        out.Spill();
        if (out.failed()) return valid.size();
      }
    }
    const char c = valid[i];
    if (clean && html && (c == '<' || c == '>' || c == '&')) {
      appendEscape(out, static_cast<unsigned char>(c));
      continue;
    }
    // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9; the check on i + 2 keeps all
    // three bytes within `valid`.
    if (clean && html && c == '\xE2' && i + 2 < valid.size() &&
        valid[i + 1] == '\x80' &&
        (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
      out.append(valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
      continue;
    }
    if (clean && static_cast<unsigned char>(c) >= 0x80) {
      // Bytes that are not UTF-8 are written as the replacement
      // character, as AppendJSONString writes them.
      const DecodedRune d = DecodeRune(valid, i);
      if (d.valid) {
        out.append(valid.substr(i, d.size));
      } else {
        out.append("\\ufffd");
      }
      // Minus one because the for loop adds the last byte.
      i += d.size - 1;
      continue;
    }
    out.push_back(c);
    // The byte after a backslash is copied verbatim, so an escaped quote (\") does not end the
    // string. Escapes already in the text are kept and not rewritten.
    if (c == '\\' && i + 1 < valid.size()) {
      out.push_back(valid[++i]);
    } else if (c == '"') {
      return i + 1;
    }
  }
  // Reached only when `valid` ends before a closing quote, as with the view that indentTo cuts at
  // the value's end.
  return i;
}

// Appends a valid JSON text without the white space between its tokens,
// its strings cleaned as copyString does.
template <class Out>
void appendCompact(Out& out, std::string_view valid, bool escape_html) {
  // The loop ends early once an Emitter has failed.
  for (std::size_t i = 0; i < valid.size() && !stopped(out);) {
    const char c = valid[i];
    if (c == '"') {
      i = copyString(out, valid, i, true, escape_html);
      spill(out);
      continue;
    }
    if (!isSpace(c)) out.push_back(c);
    ++i;
    // Outside strings the buffer is offered to the sink every 4096 input bytes, so long runs of
    // numbers and punctuation still go out in pieces.
    if ((i & 0xFFF) == 0) spill(out);
  }
}

// Re-indents a valid JSON text (see IndentJSON); with `clean`, its strings
// as appendCompact writes them with the HTML escapes, and without the white
// space after the value.
template <class Out>
void indentTo(Out& out, std::string_view valid, std::string_view prefix,
              std::string_view indent, bool clean) {
  const std::size_t start = skipSpace(valid, 0);
  auto end_or = ScanJSONValue(valid, start);
  // If the scan fails, which the CheckJSON precondition rules out, the whole text is processed.
  const std::size_t end = end_or ? *end_or : valid.size();
  bool need_indent = false;
  std::size_t depth = 0;
  for (std::size_t i = start; i < end && !stopped(out);) {
    spill(out);
    const char c = valid[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    // The newline after an opening bracket waits until the next token is known. For {"a":[]} with
    // indent "  ": '{' sets need_indent, and "a" raises depth to 1 and starts a line with "  ".
    // ':' becomes ": ", '[' sets need_indent, and ']' only clears it. '}' drops depth to 0 on a
    // new line, giving {\n  "a": []\n}.
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      newline(out, prefix, indent, depth);
    }
    switch (c) {
      case '"':
        // The view ends at the value, so a string can never run on into the trailing white space.
        i = copyString(out, valid.substr(0, end), i, clean, true);
        continue;
      case '{':
      case '[':
        need_indent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline(out, prefix, indent, depth);
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty: stays on one line
        } else {
          --depth;
          newline(out, prefix, indent, depth);
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
    ++i;
  }
  // Only IndentJSON, which passes clean false, keeps what follows the value.
  if (!clean) out.append(valid.substr(end));  // trailing white space
}

// Writes a JSON string literal whose text comes in pieces of any size,
// escaped in slices, so that the buffer stays near one piece even where
// every byte becomes a six-byte escape. A slice ends only where the escaping
// of the whole text also breaks off: never inside a UTF-8 sequence that
// may still be completed, so that up to three bytes at the end of a piece
// wait for the next.
class StringWriter {
 public:
  // The opening quote is written at once; Feed and End supply the rest.
  explicit StringWriter(Emitter& out) : out_(out) { out_.push_back('"'); }

  void Feed(std::string_view s) {
    while (!s.empty() && !out_.failed()) {
      // Input is taken at most kSlice bytes at a time, and each slice is escaped and offered to
      // the sink before the next is taken.
      const std::size_t take = std::min(s.size(), kSlice);
      pending_.append(s.substr(0, take));
      s.remove_prefix(take);
      // Up to three bytes of an unfinished UTF-8 sequence stay in pending_ and are joined with the
      // start of the next slice or piece.
      const std::size_t cut = safeEnd(pending_);
      escape(std::string_view(pending_).substr(0, cut));
      pending_.erase(0, cut);
    }
  }
  // Writes what waits and the closing quote.
  void End() {
    // Whatever still waits, even an unfinished sequence, is escaped on its own here, because no
    // more bytes will come.
    escape(pending_);
    pending_.clear();
    out_.push_back('"');
  }

 private:
  // 65536 / 8 = 8192 bytes. Even if every byte became a six-byte escape, a slice grows to 49152
  // bytes, less than one piece.
  static constexpr std::size_t kSlice = kJSONPieceSize / 8;

  // How much of `d`, which begins where a character begins, escapes the
  // same on its own as within the longer text: all of it, unless one of its
  // last three bytes may begin a sequence that the bytes to come complete.
  // (A byte that does not begin a valid sequence is one replacement
  // character of its own, so cutting before a non-continuation byte, or
  // after three continuation bytes, never splits anything.)
  static std::size_t safeEnd(std::string_view d) {
    // Walks back over up to three continuation bytes (10xxxxxx). For a tail E2 82: k=1 sees 0x82
    // and goes on, and k=2 sees 0xE2, a lead byte, so the cut falls before it and both bytes wait.
    // An ASCII last byte returns the full size.
    for (std::size_t k = 1; k <= 3 && k <= d.size(); ++k) {
      const auto c = static_cast<unsigned char>(d[d.size() - k]);
      if ((c & 0xC0) == 0x80) continue;
      return c >= 0xC0 ? d.size() - k : d.size();
    }
    return d.size();
  }

  void escape(std::string_view s) {
    if (s.empty()) return;
    slice_.clear();
    AppendJSONString(slice_, s);
    // AppendJSONString writes a whole quoted literal; its first and last bytes, the quotes, are
    // dropped so that the slices join inside one literal.
    out_.append(std::string_view(slice_).substr(1, slice_.size() - 2));
    out_.Spill();
  }

  Emitter& out_;
  std::string pending_;
  std::string slice_;
};

// Appends `s` as a JSON string literal; when streaming, a long one goes in
// slices (see StringWriter).
void appendString(Emitter& out, std::string_view s) {
  // Without a sink, or for strings of at most 8192 bytes, the string is escaped straight into the
  // buffer in one call.
  if (!out.streaming() || s.size() <= kJSONPieceSize / 8) {
    AppendJSONString(out.buffer(), s);
    out.Spill();
    return;
  }
  StringWriter w(out);
  w.Feed(s);
  w.End();
}

// Writes the text of a source as a JSON string literal.
void appendSourceString(Emitter& out, const JsonSource& source) {
  StringWriter w(out);
  // Returning the emitter's status makes the source stop as soon as a sink error has occurred.
  const Status wrote = source.WriteText([&](std::string_view piece) {
    w.Feed(piece);
    return out.status();
  });
  // A source error is recorded as the emitter's failure. End still runs, but its bytes never reach
  // the sink, because flush does not call it after a failure.
  if (!wrote) out.Fail(wrote.error());
  w.End();
}

// Writes the compact JSON text of a source.
void appendSourceRaw(Emitter& out, const JsonSource& source) {
  const Status wrote = source.WriteCompact([&](std::string_view piece) {
    out.AppendInPieces(piece);
    return out.status();
  });
  if (!wrote) out.Fail(wrote.error());
}

// Checks every raw value, before anything is written.
Status checkRaw(const JsonValue& v) {
  // Recurses through arrays, objects and records; the first invalid raw value ends the walk with
  // its error.
  switch (v.kind()) {
    case JsonValue::Kind::kRaw: {
      // Raw values made of a source are not checked, as the header states.
      if (v.source() != nullptr) return {};  // vouched for by its source
      auto ok = CheckJSON(v.text());
      if (!ok) return Fail("raw JSON value: " + ok.error().message);
      return {};
    }
    case JsonValue::Kind::kArray:
      for (const JsonValue& e : v.elements()) QUV_TRY(checkRaw(e));
      return {};
    case JsonValue::Kind::kObject:
    case JsonValue::Kind::kRecord:
      for (const auto& m : v.members()) QUV_TRY(checkRaw(m.second));
      return {};
    default:
      return {};
  }
}

// Writes a value whose raw values have passed checkRaw.
void encode(const JsonValue& v, Emitter& out) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      out.append("null");
      return;
    case JsonValue::Kind::kBool:
      out.append(v.bool_value() ? "true" : "false");
      return;
    case JsonValue::Kind::kInt:
      // std::to_string gives the plain decimal form, with a leading '-' for negatives.
      out.append(std::to_string(v.int_value()));
      return;
    case JsonValue::Kind::kString:
      if (v.source() != nullptr) {
        appendSourceString(out, *v.source());
      } else {
        appendString(out, v.text());
      }
      return;
    case JsonValue::Kind::kRaw:
      if (v.source() != nullptr) {
        appendSourceRaw(out, *v.source());
      } else {
        appendCompact(out, v.text(), true);
      }
      return;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& e : v.elements()) {
        // After a sink error, the remaining elements are skipped.
        if (out.failed()) return;
        if (!first) out.push_back(',');
        first = false;
        encode(e, out);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject:
    case JsonValue::Kind::kRecord: {
      // Pointers keep the sort from copying the members and their values.
      std::vector<const std::pair<std::string, JsonValue>*> order;
      order.reserve(v.members().size());
      for (const auto& m : v.members()) order.push_back(&m);
      if (v.kind() == JsonValue::Kind::kObject) {
        // std::string's operator< compares chars as unsigned char, so names sort in byte order.
        // The stable sort keeps equal names in the order they were added. Records keep their
        // insertion order unsorted.
        std::stable_sort(
            order.begin(), order.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto* m : order) {
        if (out.failed()) return;
        if (!first) out.push_back(',');
        first = false;
        // Member names are escaped straight into the buffer; the values that follow do the
        // spilling.
        AppendJSONString(out.buffer(), m->first);
        out.push_back(':');
        encode(m->second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

JsonValue JsonValue::Int(int64_t n) {
  JsonValue v;
  v.kind_ = Kind::kInt;
  v.int_ = n;
  return v;
}

// The text is moved into a new shared string, so this overload and the shared one build the same
// value.
JsonValue JsonValue::String(std::string s) {
  return String(std::make_shared<const std::string>(std::move(s)));
}

JsonValue JsonValue::String(std::shared_ptr<const std::string> s) {
  JsonValue v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

JsonValue JsonValue::Raw(std::string json) {
  return Raw(std::make_shared<const std::string>(std::move(json)));
}

JsonValue JsonValue::Raw(std::shared_ptr<const std::string> json) {
  JsonValue v;
  v.kind_ = Kind::kRaw;
  v.text_ = std::move(json);
  return v;
}

JsonValue JsonValue::StringFrom(std::shared_ptr<const JsonSource> source) {
  JsonValue v;
  v.kind_ = Kind::kString;
  v.source_ = std::move(source);
  return v;
}

JsonValue JsonValue::RawFrom(std::shared_ptr<const JsonSource> source) {
  JsonValue v;
  v.kind_ = Kind::kRaw;
  v.source_ = std::move(source);
  return v;
}

const std::string& JsonValue::text() const {
  // A function-local static gives a reference that stays valid for values with no text.
  static const std::string kNone;
  return text_ != nullptr ? *text_ : kNone;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  v.kind_ = Kind::kArray;
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.kind_ = Kind::kObject;
  return v;
}

JsonValue JsonValue::Record() {
  JsonValue v;
  v.kind_ = Kind::kRecord;
  return v;
}

// Linear search over the members. A replaced member keeps its position, which is the order a
// record writes.
JsonValue& JsonValue::Set(std::string name, JsonValue value) {
  for (auto& m : members_) {
    if (m.first == name) {
      m.second = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(std::move(name), std::move(value));
  return *this;
}

JsonValue& JsonValue::Push(JsonValue value) {
  elements_.push_back(std::move(value));
  return *this;
}

// Linear search returning the first member of that name.
const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const auto& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

Result<std::string> EncodeJSON(const JsonValue& value) {
  // Checked before any output exists, so an invalid raw value leaves nothing half written.
  QUV_TRY(checkRaw(value));
  Emitter out;
  encode(value, out);
  QUV_TRY(out.status());
  // Without a sink, the buffer holds the whole text.
  return out.Take();
}

Status WriteJSON(const JsonValue& value, std::string_view suffix,
                 const ByteSink& sink) {
  QUV_TRY(checkRaw(value));
  Emitter out(&sink);
  encode(value, out);
  // The suffix is added after encoding and goes out with the last piece in Finish.
  out.append(suffix);
  return out.Finish();
}

// The Emitter lives on the heap because the header only declares it.
JsonStreamWriter::JsonStreamWriter(const ByteSink& sink)
    : out_(std::make_unique<Emitter>(&sink)) {}

JsonStreamWriter::~JsonStreamWriter() = default;

void JsonStreamWriter::Append(std::string_view bytes) {
  out_->AppendInPieces(bytes);
}

void JsonStreamWriter::AppendIndented(std::string_view valid,
                                      std::string_view prefix,
                                      std::string_view indent) {
  // clean is true, so this writes what AppendIndentedJSON writes: cleaned, HTML-escaped strings
  // and no trailing white space.
  if (!out_->failed()) indentTo(*out_, valid, prefix, indent, true);
}

void JsonStreamWriter::AppendCompact(std::string_view valid, bool escape_html) {
  if (!out_->failed()) appendCompact(*out_, valid, escape_html);
}

bool JsonStreamWriter::failed() const { return out_->failed(); }

Status JsonStreamWriter::Finish() { return out_->Finish(); }

Result<std::string> EncodeJSONIndent(const JsonValue& value,
                                     std::string_view indent) {
  // EncodeJSON's output has no white space around the value, so the indented text has none after
  // it either.
  QUV_ASSIGN_OR_RETURN(std::string compact, EncodeJSON(value));
  return IndentJSON(compact, "", indent);
}

void AppendJSONString(std::string& out, std::string_view s) {
  support::append_json_string(out, s, support::JsonEscape::kHtmlSafe);
}

std::expected<std::size_t, JsonSyntaxError> ScanJSONValue(std::string_view text,
                                                          std::size_t pos) {
  // An explicit stack instead of recursion, so deep nesting uses heap memory, up to kMaxDepth
  // entries.
  std::vector<char> stack;  // '{' or '[' for each open container
  const std::size_t n = text.size();
  std::size_t i = pos;
  // want_value is true where a value must begin next; otherwise a value has just ended and a ',',
  // a closing bracket or the end of the scan must follow.
  bool want_value = true;
  while (true) {
    if (want_value) {
      i = skipSpace(text, i);
      if (i >= n) return unexpectedEnd(text);
      const char c = text[i];
      std::expected<std::size_t, JsonSyntaxError> end;
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxDepth) {
          return std::unexpected(JsonSyntaxError{"exceeded max depth", i});
        }
        stack.push_back(c);
        i = skipSpace(text, i + 1);
        if (i >= n) return unexpectedEnd(text);
        // An empty container closes at once and counts as a finished value.
        if (text[i] == (c == '{' ? '}' : ']')) {
          stack.pop_back();
          ++i;
          want_value = false;
          continue;
        }
        // For an array, the loop continues with want_value still true and reads the first element.
        // For an object, the first key and its ':' are consumed below, before the first value.
        if (c == '[') continue;  // the first element
        if (text[i] != '"') {
          return invalidChar(text, i,
                             "looking for beginning of object key string");
        }
        QUV_ASSIGN_OR_RETURN(i, scanString(text, i));
        i = skipSpace(text, i);
        if (i >= n) return unexpectedEnd(text);
        if (text[i] != ':') return invalidChar(text, i, "after object key");
        ++i;
        continue;
      }
      if (c == '"') {
        end = scanString(text, i);
      } else if (c == '-' || isDigit(c)) {
        end = scanNumber(text, i);
      } else if (c == 't') {
        end = scanLiteral(text, i, "true");
      } else if (c == 'f') {
        end = scanLiteral(text, i, "false");
      } else if (c == 'n') {
        end = scanLiteral(text, i, "null");
      } else {
        return invalidChar(text, i, "looking for beginning of value");
      }
      if (!end) return std::unexpected(end.error());
      i = *end;
      want_value = false;
      continue;
    }
    // After a value.
    if (stack.empty()) return i;
    i = skipSpace(text, i);
    if (i >= n) return unexpectedEnd(text);
    const char c = text[i];
    if (stack.back() == '{') {
      if (c == '}') {
        stack.pop_back();
        ++i;
        continue;
      }
      if (c != ',') {
        return invalidChar(text, i, "after object key:value pair");
      }
      i = skipSpace(text, i + 1);
      if (i >= n) return unexpectedEnd(text);
      if (text[i] != '"') {
        return invalidChar(text, i,
                           "looking for beginning of object key string");
      }
      QUV_ASSIGN_OR_RETURN(i, scanString(text, i));
      i = skipSpace(text, i);
      if (i >= n) return unexpectedEnd(text);
      if (text[i] != ':') return invalidChar(text, i, "after object key");
      ++i;
      want_value = true;
    } else {
      if (c == ']') {
        stack.pop_back();
        ++i;
        continue;
      }
      if (c != ',') return invalidChar(text, i, "after array element");
      ++i;
      want_value = true;
    }
  }
}

// An empty or all-space text fails with unexpected end at offset text.size().
std::expected<void, JsonSyntaxError> CheckJSON(std::string_view text) {
  auto end = ScanJSONValue(text, 0);
  if (!end) return std::unexpected(end.error());
  const std::size_t i = skipSpace(text, *end);
  // Anything but white space after the value is refused, so "1 2" fails at the '2'.
  if (i < text.size()) return invalidChar(text, i, "after top-level value");
  return {};
}

std::string CompactJSON(std::string_view valid, bool escape_html) {
  std::string out;
  // Only a first guess: escapes can make the output longer than the input.
  out.reserve(valid.size());
  appendCompact(out, valid, escape_html);
  return out;
}

std::size_t JSONDepth(std::string_view valid) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  // Tracks strings so that brackets inside them do not count; a backslash skips the byte it
  // escapes. Example: [["]"]] gives 2.
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string IndentJSON(std::string_view valid, std::string_view prefix,
                       std::string_view indent) {
  std::string out;
  // Twice the input is a first guess for the added line breaks and indents.
  out.reserve(valid.size() * 2);
  indentTo(out, valid, prefix, indent, false);
  return out;
}

void AppendIndentedJSON(std::string& out, std::string_view valid,
                        std::string_view prefix, std::string_view indent) {
  indentTo(out, valid, prefix, indent, true);
}

std::string DecodeJSONString(std::string_view literal) {
  std::string out;
  // Anything shorter than the two quotes decodes to an empty string.
  if (literal.size() < 2) return out;
  const std::string_view s = literal.substr(1, literal.size() - 2);
  // Reads four hex digits at `at`, in either case, as a value from 0 to 0xFFFF, or -1 if fewer
  // than four remain or one is not hex.
  const auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s[at + k];
      int d;
      if (isDigit(c)) {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // A backslash as the last byte is not an escape and goes to AppendValidRune below.
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[i + 1];
      i += 2;
      switch (e) {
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
          const int v = hex4(i);
          if (v < 0) {
            AppendRune(out, kReplacementChar);
            break;
          }
          i += 4;
          char32_t r = static_cast<char32_t>(v);
          if (r >= 0xD800 && r <= 0xDFFF) {
            // RFC 8259 §7: a pair of escapes for one supplementary code point.
            if (r <= 0xDBFF && i + 1 < s.size() && s[i] == '\\' &&
                s[i + 1] == 'u') {
              const int lo = hex4(i + 2);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                r = 0x10000 + ((r - 0xD800) << 10) +
                    (static_cast<char32_t>(lo) - 0xDC00);
                i += 6;
                AppendRune(out, r);
                break;
              }
            }
            // A lone or reversed surrogate becomes U+FFFD. When the next escape is not a low
            // surrogate, i is not advanced, so that escape is decoded on its own on the next turn.
            r = kReplacementChar;
          }
          AppendRune(out, r);
          break;
        }
        default:  // '"', '\\', '/'
          out.push_back(e);
      }
      continue;
    }
    // AppendValidRune returns how many bytes it consumed, which moves i past them.
    i += AppendValidRune(out, s, i);
  }
  return out;
}

std::expected<std::vector<JsonMember>, JsonSyntaxError> ObjectMembers(
    std::string_view text) {
  // The text has passed CheckJSON, so the scans below succeed and their results are dereferenced
  // without further checks.
  auto ok = CheckJSON(text);
  if (!ok) return std::unexpected(ok.error());
  std::size_t i = skipSpace(text, 0);
  if (text[i] != '{') {
    return std::unexpected(JsonSyntaxError{"not an object", i});
  }
  std::vector<JsonMember> members;
  i = skipSpace(text, i + 1);
  // An empty object returns an empty list.
  if (text[i] == '}') return members;
  while (true) {
    const std::size_t key_end = *scanString(text, i);
    std::string name = DecodeJSONString(text.substr(i, key_end - i));
    // skipSpace lands on the ':', and the + 1 moves past it.
    i = skipSpace(text, key_end) + 1;  // past ':'
    const std::size_t value_start = skipSpace(text, i);
    // The value's text runs from its first byte to the scanner's end, without surrounding white
    // space; offset is counted from the start of `text`.
    const std::size_t value_end = *ScanJSONValue(text, value_start);
    members.push_back(JsonMember{
        std::move(name), text.substr(value_start, value_end - value_start),
        value_start});
    i = skipSpace(text, value_end);
    if (text[i] == '}') return members;
    // Past the ',', to the next key's opening quote.
    i = skipSpace(text, i + 1);  // past ','
  }
}

std::string_view JSONKindName(std::string_view valid) {
  const std::size_t i = skipSpace(valid, 0);
  // An empty or all-space text is reported as "null".
  if (i >= valid.size()) return "null";
  switch (valid[i]) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    // Any other first byte of a valid value is '-' or a digit.
    default:
      return "number";
  }
}

}  // namespace quv
