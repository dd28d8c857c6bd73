// tools/call: decoding the parameters, dispatching to the handlers and
// shaping the tool result.
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/mcp/server.h"
#include "internal/mcp/service_json.h"
#include "internal/mcp/tools.h"

namespace quv::mcp {
namespace {

JsonValue toolResult(std::string text, bool is_error,
                     std::optional<JsonValue> structured) {
  JsonValue block = JsonValue::Record();
  block.Set("type", JsonValue::String("text"));
  block.Set("text", JsonValue::String(std::move(text)));
  JsonValue result = JsonValue::Object();
  result.Set("content", JsonValue::Array().Push(std::move(block)));
  result.Set("isError", JsonValue::Bool(is_error));
  if (structured) result.Set("structuredContent", std::move(*structured));
  return result;
}

// The arguments object: member name to raw value; null or absent gives
// none. Fails for any other kind.
std::optional<ToolArguments> decodeArguments(const std::string_view* raw) {
  if (raw == nullptr) return ToolArguments{};
  const std::string_view kind = JSONKindName(*raw);
  if (kind == "null") return ToolArguments{};
  if (kind != "object") return std::nullopt;
  auto members = ObjectMembers(*raw);
  if (!members) return std::nullopt;
  std::map<std::string, std::string> args;
  for (const JsonMember& m : *members) {
    args[m.name] = std::string(m.value);  // a later duplicate wins
  }
  return ToolArguments(std::move(args));
}

}  // namespace

std::string argString(const ToolArguments& args, std::string_view name) {
  if (!args) return "";
  auto it = args->find(std::string(name));
  if (it == args->end() || JSONKindName(it->second) != "string") return "";
  return DecodeJSONString(it->second);
}

bool isJSONObject(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  return !t.empty() && t.front() == '{' && ValidJSON(text);
}

Result<std::string> resolveTopic(const Server& s, std::string_view arg) {
  std::string topic(TrimSpace(arg));
  if (topic.empty()) topic = s.TopicID;
  if (topic.empty()) {
    return Fail("no topic id: pass topic_id or set QUV_TOPIC_ID");
  }
  return topic;
}

std::string indentJSON(std::string_view bytes) {
  if (!ValidJSON(bytes)) return std::string(bytes);
  return IndentJSON(bytes, "", "  ");
}

JsonValue encryptedTopicResult(const EncryptedTopicError& e) {
  JsonValue data = JsonValue::Object();
  data.Set("crypto_mode", JsonValue::String(e.CryptoMode));
  data.Set("error", JsonValue::String("encrypted_topic"));
  data.Set("hint", JsonValue::String(std::string(kEncryptedTopicHint)));
  if (!e.TopicID.empty()) data.Set("topic_id", JsonValue::String(e.TopicID));
  auto text = EncodeJSONIndent(data, "  ");
  return toolResult(text ? std::move(*text) : std::string(), true,
                    std::move(data));
}

Result<std::string> execTool(Server& s, std::string_view name,
                             const ToolArguments& args) {
  if (name == "publish") return publish(s, args);
  if (name == "fetch_body") return fetchBody(s, args);
  if (name == "topic_soul") return topicSoul(s, args);
  if (name == "list_topics") return listTopics(s, name);
  if (name == "topic_crypto") return topicCrypto(s, args);
  if (name == "list_envelopes") return listEnvelopes(s, args);
  if (name == "set_topic_crypto") return setTopicCrypto(s, args);
  if (name == "list_owned_topics") return listTopics(s, name);
  if (name == "list_subscriptions") return listSubscriptions(s);
  return Fail("unknown tool " + Quote(name));
}

DispatchResult Server::callTool(std::string_view /*id*/,
                                std::string_view params) {
  const RpcError invalid{
      kInvalidParams, "invalid params: expected {name, arguments}", {}};
  if (TrimSpace(params).empty() || !ValidJSON(params)) {
    return std::unexpected(invalid);
  }
  auto obj = ServiceObject::From(params);
  if (!obj) return std::unexpected(invalid);
  auto name = obj->String("name");
  if (!name || name->empty()) return std::unexpected(invalid);
  std::optional<ToolArguments> args = decodeArguments(obj->Find("arguments"));
  if (!args) return std::unexpected(invalid);

  auto text = execTool(*this, *name, *args);
  if (!text) {
    if (const auto* enc = text.error().As<EncryptedTopicError>()) {
      return encryptedTopicResult(*enc);
    }
    return toolResult("error: " + text.error().message(), true, std::nullopt);
  }
  std::optional<JsonValue> structured;
  if (*name == "fetch_body") {
    JsonValue body = JsonValue::Record();
    body.Set("body", JsonValue::String(*text));
    body.Set("message_id", JsonValue::String(std::string(
                               TrimSpace(argString(*args, "message_id")))));
    structured = std::move(body);
  } else if (isJSONObject(*text)) {
    structured = JsonValue::Raw(*text);
  }
  return toolResult(std::move(*text), false, std::move(structured));
}

}  // namespace quv::mcp
