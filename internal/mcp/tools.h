// The tool handlers of the server and the shaping of their results.
//
// Each handler takes the server (its Client and default topic) and the
// call's arguments, and returns the result text or an Error; callTool turns
// either into an MCP tool result.
#ifndef QUV_INTERNAL_MCP_TOOLS_H_
#define QUV_INTERNAL_MCP_TOOLS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/mcp/client.h"
#include "internal/mcp/server.h"

namespace quv::mcp {

// The hint of the encrypted_topic result and of topic_crypto.
inline constexpr std::string_view kEncryptedTopicHint =
    "This topic is end-to-end encrypted. Set QUV_MLS_DIR to this server's "
    "enrolled MLS device directory and restart it. Nothing was sent or "
    "decrypted.";

// What a tool handler gives: its result text, held whole, or (for an
// answer that may be large) a source that composes the text from the
// answer as the result is written. A source's text is a JSON object of the
// tool's output schema: it becomes the structured content as it is. Both
// constructors are implicit, so that a handler's result converts.
struct ToolText {
  ToolText(std::string text) : Text(std::move(text)) {}
  ToolText(std::shared_ptr<const JsonSource> source)
      : Source(std::move(source)) {}

  std::string Text;                          // when there is no source
  std::shared_ptr<const JsonSource> Source;  // may be null
  // For a source: whether its text satisfies the tool's output schema. A
  // text that does not is shown as a failed result, without structured
  // content, since a client holds a successful one to the schema.
  bool Conforms = true;
};

// Runs the tool `name` (compared exactly); an unknown name is the error
// "unknown tool %q".
[[nodiscard]] Result<ToolText> execTool(Server& s, std::string_view name,
                                        const ToolArguments& args);

// A failed tool result: the one text block `text`, no structured content.
JsonValue failedToolResult(std::string text);

// The text of a result lost to a lack of memory "while ..." (`what`), with
// the server's loss note when the call has one.
std::string outOfMemoryText(const Server& s, std::string_view what);

// The tool result of an encrypted topic that this process cannot serve.
JsonValue encryptedTopicResult(const EncryptedTopicError& e);

// Whether the text, trimmed, begins with "{" and the whole is valid JSON.
bool isJSONObject(std::string_view text);

// The topic a call is about: the trimmed argument, else the server's
// default topic as it stands; fails when both are empty.
[[nodiscard]] Result<std::string> resolveTopic(const Server& s,
                                               std::string_view arg);

// How deeply a service answer may nest its objects and arrays. Real answers
// are a few levels deep, and an indented form grows with the square of the
// depth, so deeper ones are refused before anything is indented.
inline constexpr std::size_t kMaxAnswerDepth = 100;

// The refusal of an answer nested deeper than kMaxAnswerDepth.
Error tooDeep();

// One valid JSON value re-indented by two spaces (white space after it
// kept); anything else unchanged. Fails with tooDeep() for a value nested
// deeper than kMaxAnswerDepth.
[[nodiscard]] Result<std::string> indentJSON(std::string_view bytes);

// Whether `object`, a valid JSON object text, satisfies the output schema
// `schema` as a client checks it: for every declared property present (the
// last member of that exact name, as a JSON parser keeps it), its "type"
// (one name or a list), "enum" and the "type" of array "items"; and every
// "required" member present. Other schema keywords are not looked at.
bool satisfiesOutputSchema(std::string_view schema, std::string_view object);

// The text of a string argument; "" when absent or not a string.
std::string argString(const ToolArguments& args, std::string_view name);

// The handlers.
[[nodiscard]] Result<std::string> publish(Server& s, const ToolArguments& args);
// The envelope list {count, messages, topic_id}, indented by two spaces:
// a source that indents each envelope straight from the answer, which it
// holds, whenever the text is written. It does not conform when an
// envelope is no JSON object.
[[nodiscard]] Result<ToolText> listEnvelopes(Server& s,
                                             const ToolArguments& args);
[[nodiscard]] Result<std::string> fetchBody(Server& s,
                                            const ToolArguments& args);
[[nodiscard]] Result<std::string> topicSoul(Server& s,
                                            const ToolArguments& args);
[[nodiscard]] Result<std::string> listTopics(Server& s, std::string_view tool);
[[nodiscard]] Result<std::string> listSubscriptions(Server& s);
[[nodiscard]] Result<std::string> topicCrypto(Server& s,
                                              const ToolArguments& args);
[[nodiscard]] Result<std::string> setTopicCrypto(Server& s,
                                                 const ToolArguments& args);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_TOOLS_H_
