// First version of tools/call: parameters are checked, and every tool name
// is answered as an unknown tool. The tool handlers replace this file.
#include "internal/base/json.h"
#include "internal/mcp/server.h"

namespace quv::mcp {

DispatchResult Server::callTool(std::string_view /*id*/,
                                std::string_view params) {
  const RpcError invalid{
      kInvalidParams, "invalid params: expected {name, arguments}", {}};
  auto members = ObjectMembers(params);
  if (!members) return std::unexpected(invalid);
  std::string name;
  for (const JsonMember& m : *members) {
    if (m.name != "name") continue;
    if (JSONKindName(m.value) != "string") return std::unexpected(invalid);
    name = DecodeJSONString(m.value);
  }
  if (name.empty()) return std::unexpected(invalid);
  JsonValue block = JsonValue::Record();
  block.Set("type", JsonValue::String("text"));
  block.Set("text", JsonValue::String("error: unknown tool \"" + name + "\""));
  JsonValue result = JsonValue::Object();
  result.Set("content", JsonValue::Array().Push(std::move(block)));
  result.Set("isError", JsonValue::Bool(true));
  return result;
}

}  // namespace quv::mcp
