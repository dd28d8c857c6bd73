// The tool handlers of the server and the shaping of their results.
//
// Each handler takes the server (its Client and default topic) and the
// call's arguments, and returns the result text or an Error; callTool turns
// either into an MCP tool result.
#ifndef QUV_INTERNAL_MCP_TOOLS_H_
#define QUV_INTERNAL_MCP_TOOLS_H_

#include <string>
#include <string_view>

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

// Runs the tool `name` (compared exactly); an unknown name is the error
// "unknown tool %q".
[[nodiscard]] Result<std::string> execTool(Server& s, std::string_view name,
                                           const ToolArguments& args);

// The tool result of an encrypted topic that this process cannot serve.
JsonValue encryptedTopicResult(const EncryptedTopicError& e);

// Whether the text, trimmed, begins with "{" and the whole is valid JSON.
bool isJSONObject(std::string_view text);

// The topic a call is about: the trimmed argument, else the server's
// default topic as it stands; fails when both are empty.
[[nodiscard]] Result<std::string> resolveTopic(const Server& s,
                                               std::string_view arg);

// One valid JSON value re-indented by two spaces (white space after it
// kept); anything else unchanged.
std::string indentJSON(std::string_view bytes);

// The text of a string argument; "" when absent or not a string.
std::string argString(const ToolArguments& args, std::string_view name);

// The handlers.
[[nodiscard]] Result<std::string> publish(Server& s, const ToolArguments& args);
[[nodiscard]] Result<std::string> listEnvelopes(Server& s,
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
