// Reading the JSON answers of the service.
//
// Rules: a member is found by its exact name, else without regard to letter
// case (the last such member wins); unknown members are skipped; a missing
// member or a null keeps the empty value; a member of another JSON type is
// an error.
#ifndef QUV_INTERNAL_MCP_SERVICE_JSON_H_
#define QUV_INTERNAL_MCP_SERVICE_JSON_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace quv::mcp {

// The stream form: the first JSON value of `body`, after white space, with
// whatever follows it ignored. Fails with "EOF" when there is no value, with
// "unexpected EOF" when the value is cut short, else with the syntax error.
[[nodiscard]] Result<std::string_view> firstJSONValue(std::string_view body);

// Finds, as the bytes of a body arrive, where its first JSON value ends, so
// that a reader can stop there without waiting for the rest of the body.
// It follows strings, escapes and nesting but does not validate: for a valid
// value it reports exactly its end; for an invalid text it reports an end at
// or after the first invalid byte, so the text up to there fails to decode
// with the same error as the whole body would.
class JSONValueEnd {
 public:
  // Feeds the next bytes. Returns the offset within `chunk` just past the
  // end of the first value once that end is in `chunk`; nullopt while the
  // value is still open. After an end was reported, feeds return 0.
  std::optional<std::size_t> Feed(std::string_view chunk);

 private:
  enum class State { kLead, kContainer, kString, kScalar, kDone };
  State state_ = State::kLead;
  std::size_t depth_ = 0;  // open objects and arrays
  bool escape_ = false;    // the previous string byte was a backslash
};

// The elements of a valid JSON array text, one at a time, found as they are
// asked for: nothing is kept per element, so that an answer of millions of
// tiny elements costs no more than its own bytes.
class ArrayCursor {
 public:
  // `valid_array` must be a valid JSON array text that outlives the cursor;
  // an empty view has no elements.
  explicit ArrayCursor(std::string_view valid_array);

  // The raw text of the next element; nullopt after the last.
  std::optional<std::string_view> Next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;  // where the next element begins; npos when done
};

// The number of elements of a valid JSON array text (0 for an empty view).
std::size_t countElements(std::string_view valid_array);

// An object of the service, over a raw JSON text that must outlive it. The
// members are looked up in the text itself, each time one is asked for:
// nothing is kept per member.
class ServiceObject {
 public:
  // `value` must be one valid JSON value. null gives an object without
  // members; any kind other than an object fails.
  [[nodiscard]] static Result<ServiceObject> From(std::string_view value);
  // The whole form: `text` must be exactly one JSON value.
  [[nodiscard]] static Result<ServiceObject> Parse(std::string_view text);

  // The raw value of the member, or nullopt.
  std::optional<std::string_view> Find(std::string_view name) const;
  // A string member; "" when missing or null.
  [[nodiscard]] Result<std::string> String(std::string_view name) const;
  // A string member that must not be given twice with different values:
  // every member of that name (any case) is compared, a null counting as
  // "". Fails with "duplicate %q members disagree" (the name) when two
  // differ, and with the type error of String. Used where a later member
  // quietly overriding an earlier one could change what is safe to do.
  [[nodiscard]] Result<std::string> UniqueString(std::string_view name) const;
  // A boolean member; false when missing or null.
  [[nodiscard]] Result<bool> Bool(std::string_view name) const;
  // The raw text of an array member, for an ArrayCursor; empty when
  // missing or null.
  [[nodiscard]] Result<std::string_view> Array(std::string_view name) const;

 private:
  // From for a value already known to be valid JSON.
  [[nodiscard]] static Result<ServiceObject> fromValid(std::string_view value);
  // Calls `fn(name, value)` with the name literal (quotes included) and the
  // raw value of each member, in the order written.
  template <class F>
  void eachMember(F fn) const;

  std::string_view text_;  // the object's text; empty for null
};

// The raw elements of a valid JSON array text.
std::vector<std::string_view> arrayElements(std::string_view valid_array);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_SERVICE_JSON_H_
