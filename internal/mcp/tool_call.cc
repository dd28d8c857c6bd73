// tools/call: decoding the parameters, dispatching to the handlers and
// shaping the tool result.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/mcp/catalogue.h"
#include "internal/mcp/server.h"
#include "internal/mcp/service_json.h"
#include "internal/mcp/tools.h"

namespace quv::mcp {
namespace {

// `text` is the string value of the text block. It shares its text with
// the structured content, so that no second copy is held.
JsonValue toolResult(JsonValue text, bool is_error,
                     std::optional<JsonValue> structured) {
  JsonValue block = JsonValue::Record();
  block.Set("type", JsonValue::String("text"));
  block.Set("text", std::move(text));
  JsonValue result = JsonValue::Object();
  result.Set("content", JsonValue::Array().Push(std::move(block)));
  result.Set("isError", JsonValue::Bool(is_error));
  if (structured) result.Set("structuredContent", std::move(*structured));
  return result;
}

// The arguments object: member name to raw value; null or absent gives
// none. Fails for any other kind.
std::optional<ToolArguments> decodeArguments(
    const std::optional<std::string_view>& raw) {
  if (!raw) return ToolArguments{};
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

// The tools whose text is the service's answer, re-indented; the others
// compose their results.
bool passesServiceAnswer(std::string_view tool) {
  return tool == "topic_soul" || tool == "list_topics" ||
         tool == "list_owned_topics" || tool == "list_subscriptions" ||
         tool == "set_topic_crypto";
}

bool conforms(std::string_view tool, std::string_view text) {
  for (const ToolDef& def : toolList()) {
    if (def.Name == tool) return satisfiesOutputSchema(def.OutputSchema, text);
  }
  return false;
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

Error tooDeep() {
  return Error("the service's answer is nested deeper than " +
               std::to_string(kMaxAnswerDepth) + " levels");
}

Result<std::string> indentJSON(std::string_view bytes) {
  if (!ValidJSON(bytes)) return std::string(bytes);
  if (JSONDepth(bytes) > kMaxAnswerDepth) return std::unexpected(tooDeep());
  return IndentJSON(bytes, "", "  ");
}

bool satisfiesOutputSchema(std::string_view schema, std::string_view object) {
  auto members = ObjectMembers(object);
  auto rules = ObjectMembers(schema);
  if (!members || !rules) return false;
  const auto last = [&](std::string_view name) -> const std::string_view* {
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
      if (it->name == name) return &it->value;
    }
    return nullptr;
  };
  const auto member = [](const std::vector<JsonMember>& of,
                         std::string_view name) -> const std::string_view* {
    for (const JsonMember& m : of) {
      if (m.name == name) return &m.value;
    }
    return nullptr;
  };
  // Whether `value` is of the type rule `type` (a name or a list of names).
  const auto typed = [](std::string_view value, std::string_view type) {
    const auto one = [&](std::string_view name) {
      const std::string_view kind = JSONKindName(value);
      if (name == "boolean") return kind == "bool";
      if (name == "integer") {
        return kind == "number" &&
               value.find_first_of(".eE") == std::string_view::npos;
      }
      return kind == name;  // string, number, object, array, null
    };
    if (JSONKindName(type) == "string") return one(DecodeJSONString(type));
    for (std::string_view t : arrayElements(type)) {
      if (one(DecodeJSONString(t))) return true;
    }
    return false;
  };
  for (const JsonMember& rule : *rules) {
    if (rule.name == "required") {
      for (std::string_view name : arrayElements(rule.value)) {
        if (last(DecodeJSONString(name)) == nullptr) return false;
      }
      continue;
    }
    if (rule.name != "properties") continue;
    auto properties = ObjectMembers(rule.value);
    if (!properties) return false;
    for (const JsonMember& property : *properties) {
      const std::string_view* value = last(property.name);
      if (value == nullptr) continue;
      auto checks = ObjectMembers(property.value);
      if (!checks) return false;
      if (const auto* type = member(*checks, "type");
          type != nullptr && !typed(*value, *type)) {
        return false;
      }
      if (const auto* allowed = member(*checks, "enum")) {
        const auto options = arrayElements(*allowed);
        if (std::none_of(
                options.begin(), options.end(), [&](std::string_view o) {
                  return CompactJSON(o, false) == CompactJSON(*value, false);
                })) {
          return false;
        }
      }
      const auto* items = member(*checks, "items");
      if (items == nullptr || JSONKindName(*value) != "array") continue;
      auto item_checks = ObjectMembers(*items);
      if (!item_checks) return false;
      const auto* item_type = member(*item_checks, "type");
      if (item_type == nullptr) continue;
      for (std::string_view element : arrayElements(*value)) {
        if (!typed(element, *item_type)) return false;
      }
    }
  }
  return true;
}

JsonValue failedToolResult(std::string text) {
  return toolResult(JsonValue::String(std::move(text)), true, std::nullopt);
}

std::string outOfMemoryText(const Server& s, std::string_view what) {
  std::string text = "error: out of memory " + std::string(what);
  if (!s.lossNote().empty()) text += "; " + s.lossNote();
  return text;
}

JsonValue encryptedTopicResult(const EncryptedTopicError& e) {
  JsonValue data = JsonValue::Object();
  data.Set("crypto_mode", JsonValue::String(e.CryptoMode));
  data.Set("error", JsonValue::String("encrypted_topic"));
  data.Set("hint", JsonValue::String(std::string(kEncryptedTopicHint)));
  if (!e.TopicID.empty()) data.Set("topic_id", JsonValue::String(e.TopicID));
  auto text = EncodeJSONIndent(data, "  ");
  return toolResult(JsonValue::String(text ? std::move(*text) : std::string()),
                    true, std::move(data));
}

Result<ToolText> execTool(Server& s, std::string_view name,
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

namespace {

DispatchResult runTool(Server& s, std::string_view params) {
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

  auto text = execTool(s, *name, *args);
  if (!text) {
    if (const auto* enc = text.error().As<EncryptedTopicError>()) {
      return encryptedTopicResult(*enc);
    }
    std::string message = "error: " + text.error().message();
    if (IsOutOfMemory(text.error()) && !s.lossNote().empty()) {
      message += "; " + s.lossNote();
    }
    return failedToolResult(std::move(message));
  }
  if (text->Source != nullptr) {
    // A large answer: the text block and the structured content are both
    // composed from it while the line is written, and never held.
    if (!text->Conforms) {
      return toolResult(JsonValue::StringFrom(text->Source), true,
                        std::nullopt);
    }
    return toolResult(JsonValue::StringFrom(text->Source), false,
                      JsonValue::RawFrom(text->Source));
  }
  // The text is held once, and the structured content refers to it.
  auto shared = std::make_shared<const std::string>(std::move(text->Text));
  std::optional<JsonValue> structured;
  bool is_error = false;
  if (*name == "fetch_body") {
    JsonValue body = JsonValue::Record();
    body.Set("body", JsonValue::String(shared));
    body.Set("message_id", JsonValue::String(std::string(
                               TrimSpace(argString(*args, "message_id")))));
    structured = std::move(body);
  } else if (isJSONObject(*shared) &&
             (!passesServiceAnswer(*name) || conforms(*name, *shared))) {
    // The writer compacts raw JSON as it writes it.
    structured = JsonValue::Raw(shared);
  } else {
    // Every tool declares an output schema, and a client holds a successful
    // result to it. A text that is no object of that shape (a service
    // answer cut at its size cap, or one of another shape) is passed on
    // unchanged as a failed result, which a client takes as it is.
    is_error = true;
  }
  return toolResult(JsonValue::String(std::move(shared)), is_error,
                    std::move(structured));
}

}  // namespace

DispatchResult Server::callTool(std::string_view /*id*/,
                                std::string_view params) {
  // A tool that runs out of memory, or fails in any other unforeseen way,
  // answers as every failing tool does: with a failed tool result.
  try {
    return runTool(*this, params);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const std::exception&) {
    std::string text = "error: internal error";
    if (!lossNote().empty()) text += "; " + lossNote();
    return failedToolResult(std::move(text));
  }
  return failedToolResult(outOfMemoryText(*this, "while running the tool"));
}

}  // namespace quv::mcp
