// The MCP server: JSON-RPC 2.0 over newline-delimited JSON on the standard
// streams.
//
// One Server is built at start-up and used by one thread for the whole run.
// It reads one line, answers it (every service call of a tool included) and
// only then reads the next. It keeps no protocol state between requests.
#ifndef QUV_INTERNAL_MCP_SERVER_H_
#define QUV_INTERNAL_MCP_SERVER_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/line_reader.h"
#include "internal/mcp/client.h"

namespace quv::mcp {

// A JSON-RPC error answer.
struct RpcError {
  int64_t Code = 0;
  std::string Message;
  std::optional<JsonValue> Data;  // left out of the answer when absent
};

inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;

// What a method answers: a result value, or a JSON-RPC error.
using DispatchResult = std::expected<JsonValue, RpcError>;

// Where the response lines go: each call gets the next bytes of a line, in
// order; a line that fits in one piece (kJSONPieceSize) comes in one call,
// its LF included. Returns the write error, if any.
//
// No line is longer than kMaxResponseLine bytes, its LF included.
using ByteWriter = std::function<Status(std::string_view bytes)>;

// The arguments of a tool call: member name to raw JSON value text, absent
// when the call had none (or null). A name written twice keeps the later
// value.
using ToolArguments = std::optional<std::map<std::string, std::string>>;

// The longest line the server writes, its LF included. Hosts read lines of
// a bounded length and give up on the whole session at a longer one, so an
// answer whose line would be longer is replaced, before its first byte is
// written, by a failed tool result that says how large it was.
inline constexpr std::size_t kMaxResponseLine = 8 * 1024 * 1024;

// The protocol versions the server speaks, preferred first.
inline constexpr std::string_view kProtocolVersions[] = {
    "2025-06-18", "2025-03-26", "2024-11-05"};

// The version to answer an initialize with: the client's "protocolVersion"
// when supported, else the first of kProtocolVersions. Never fails.
std::string negotiateProtocol(std::string_view params);

class Server {
 public:
  // `client` must outlive the Server; `out` receives the response lines.
  Server(mcp::Client& client, std::string topic_id, ByteWriter out)
      : Client(client), TopicID(std::move(topic_id)), Out(std::move(out)) {}

  mcp::Client& Client;
  std::string TopicID;  // the default topic id, as read; may be empty
  ByteWriter Out;

  // Serves lines from `in` until it ends (no error) or a read fails or a
  // line exceeds the buffer (that error; ErrLineTooLong for the latter).
  [[nodiscard]] Status Run(ByteReader& in);

  // Handles one line: writes at most one response.
  void handle(std::string_view line);

  // Answers one method; `id` is the request's id (raw JSON), handed on to
  // callTool.
  DispatchResult dispatch(std::string_view method, std::string_view params,
                          std::string_view id = {});

  // Writes one response line with `id` (raw JSON; empty leaves the member
  // out) and either `result` or `error`, streamed to Out as it is encoded.
  // The result is moved from, not copied: it may hold a large answer.
  // The line's size is known before its first byte is written: a result
  // whose line would be longer than kMaxResponseLine is replaced by a failed
  // tool result that gives the size, and one that runs out of memory by a
  // failed tool result that says so; an error's message is cut to fit.
  // Nothing is written when encoding fails or the line cannot be made to
  // fit (that error is returned). A write error is returned, and since the
  // line may then be cut short, nothing is written to Out afterwards: every
  // later write fails with that error at once.
  [[nodiscard]] Status write(std::string_view id, JsonValue* result,
                             const RpcError* error);

  // tools/call: the tool result, or the -32602 error for parameters without
  // a usable name. `id` is the request's id (raw JSON). Defined with the
  // tool handlers.
  DispatchResult callTool(std::string_view id, std::string_view params);

  // Marks that the tool call in progress has sent something the service may
  // have acted on: a result lost from here on (to a lack of memory) says
  // `note` ("the message may have been posted"). Cleared with each line.
  void setLossNote(std::string note) { loss_note_ = std::move(note); }
  const std::string& lossNote() const { return loss_note_; }

 private:
  std::optional<Error> broken_;  // the write error that cut a line short
  std::string loss_note_;
};

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_SERVER_H_
