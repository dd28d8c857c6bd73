// The reading tools: envelopes, bodies, the soul and the crypto mode.
#include "internal/base/text.h"
#include "internal/crypto/body_codec.h"
#include "internal/mcp/service_json.h"
#include "internal/mcp/tools.h"
#include "internal/mlshelper/mlshelper.h"

namespace quv::mcp {

Result<std::string> listEnvelopes(Server& s, const ToolArguments& args) {
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  QUV_ASSIGN_OR_RETURN(EnvelopeList list, s.Client.ListEnvelopes(topic));
  const std::vector<std::string_view>& envelopes = list.Envelopes();
  constexpr std::string_view kPrefix = "    ", kIndent = "  ";
  std::size_t total = 0;
  for (std::string_view e : envelopes) {
    // Each envelope sits two levels down in the answer.
    if (JSONDepth(e) + 2 > kMaxAnswerDepth) return std::unexpected(tooDeep());
    total += IndentedJSONSize(e, kPrefix, kIndent) + 6;  // ",\n    "
  }
  // The indented object {count, messages, topic_id}, written in one pass
  // into a text reserved at its final size, each envelope indented straight
  // from the answer.
  std::string tail = ",\n  \"topic_id\": ";
  AppendJSONString(tail, topic);
  tail += "\n}";
  const std::string head =
      "{\n  \"count\": " + std::to_string(envelopes.size()) +
      ",\n  \"messages\": [";
  std::string out;
  out.reserve(head.size() + total + 4 + tail.size());
  out += head;
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    AppendIndentedJSON(out, envelopes[i], kPrefix, kIndent);
  }
  out += envelopes.empty() ? "]" : "\n  ]";
  out += tail;
  return out;
}

Result<std::string> fetchBody(Server& s, const ToolArguments& args) {
  const std::string message_id(TrimSpace(argString(args, "message_id")));
  if (message_id.empty()) return Fail("message_id is required");
  const std::string topic(TrimSpace(argString(args, "topic_id")));
  QUV_ASSIGN_OR_RETURN(std::string body, s.Client.FetchBody(message_id, topic));
  return crypto::Decode(body);
}

Result<std::string> topicSoul(Server& s, const ToolArguments& args) {
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  QUV_ASSIGN_OR_RETURN(std::string soul, s.Client.TopicSoul(topic));
  return indentJSON(soul);
}

Result<std::string> topicCrypto(Server& s, const ToolArguments& args) {
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  QUV_ASSIGN_OR_RETURN(std::string soul, s.Client.TopicSoul(topic));
  const auto bad = [](Error e) {
    return std::unexpected(
        Error::Wrap("could not read the topic soul", std::move(e)));
  };
  auto obj = ServiceObject::Parse(soul);
  if (!obj) return bad(obj.error());
  auto crypto_mode = obj->UniqueString("crypto_mode");
  if (!crypto_mode) return bad(crypto_mode.error());
  auto visibility = obj->String("visibility");
  if (!visibility) return bad(visibility.error());
  auto frozen = obj->Bool("frozen");
  if (!frozen) return bad(frozen.error());

  std::string shown = *crypto_mode;
  if (*frozen) {
    shown = "unknown";
  } else if (shown.empty()) {
    shown = "none";
  }
  const bool enabled = mlshelper::Enabled();
  JsonValue result = JsonValue::Object();
  result.Set("crypto_mode", JsonValue::String(shown));
  if (*frozen) result.Set("frozen", JsonValue::Bool(true));
  if (shown == "e2e_mls" && !enabled) {
    result.Set("hint", JsonValue::String(std::string(kEncryptedTopicHint)));
  }
  result.Set("mls_dir_set", JsonValue::Bool(enabled));
  result.Set("topic_id", JsonValue::String(topic));
  if (!visibility->empty()) {
    result.Set("visibility", JsonValue::String(*visibility));
  }
  return EncodeJSONIndent(result, "  ");
}

}  // namespace quv::mcp
