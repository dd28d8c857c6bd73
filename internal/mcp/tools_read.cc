// The reading tools: envelopes, bodies, the soul and the crypto mode.
#include "internal/base/text.h"
#include "internal/crypto/body_codec.h"
#include "internal/mcp/service_json.h"
#include "internal/mcp/tools.h"
#include "internal/mlshelper/mlshelper.h"

namespace quv::mcp {

namespace {

// The envelope list as list_envelopes shows it, composed from the answer
// each time it is written.
class EnvelopeText final : public JsonSource {
 public:
  // The topic is encoded once here as a JSON string literal, so that both writers can paste it
  // verbatim after the messages array.
  EnvelopeText(EnvelopeList list, std::string_view topic)
      : list_(std::move(list)) {
    AppendJSONString(topic_, topic);
  }

  // Writes the indented form: each envelope is re-indented under a four-space prefix, with two
  // spaces per further level. For two envelopes the text reads "{\n  \"count\": 2,\n
  // \"messages\": [\n    ...,\n    {}\n  ],\n  \"topic_id\": ...\n}". Returning !out.failed() from
  // the callback stops ForEach after the first failed write, and Finish reports the outcome.
  Status WriteText(const ByteSink& sink) const override {
    constexpr std::string_view kPrefix = "    ", kIndent = "  ";
    JsonStreamWriter out(sink);
    out.Append("{\n  \"count\": " + std::to_string(list_.size()) +
               ",\n  \"messages\": [");
    bool first = true;
    list_.ForEach([&](std::string_view envelope) {
      out.Append(first ? "\n    " : ",\n    ");
      first = false;
      out.AppendIndented(envelope, kPrefix, kIndent);
      return !out.failed();
    });
    // An empty list closes on the same line, giving "\"messages\": []" rather than a bracket on a
    // line of its own.
    out.Append(list_.empty() ? "]" : "\n  ]");
    out.Append(",\n  \"topic_id\": " + topic_ + "\n}");
    return out.Finish();
  }

  // Writes the same fields in the same order with no white space. Envelopes are only separated by
  // commas, so a failed write again ends the walk early.
  Status WriteCompact(const ByteSink& sink) const override {
    JsonStreamWriter out(sink);
    out.Append("{\"count\":" + std::to_string(list_.size()) +
               ",\"messages\":[");
    bool first = true;
    list_.ForEach([&](std::string_view envelope) {
      if (!first) out.Append(",");
      first = false;
      out.AppendCompact(envelope, true);
      return !out.failed();
    });
    out.Append("],\"topic_id\":" + topic_ + "}");
    return out.Finish();
  }

 private:
  EnvelopeList list_;
  std::string topic_;  // as a JSON string literal
};

}  // namespace

// Resolves the topic, fetches its envelopes and checks each one before any text is made. Only the
// depth can turn the call into an error; an envelope that is not an object still gives a result,
// but one marked as off the schema.
Result<ToolText> listEnvelopes(Server& s, const ToolArguments& args) {
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  QUV_ASSIGN_OR_RETURN(EnvelopeList list, s.Client.ListEnvelopes(topic));
  bool too_deep = false, objects = true;
  // too_deep is overwritten on each step, but the walk stops as soon as it becomes true. Its final
  // value is therefore true exactly when some envelope is too deep.
  list.ForEach([&](std::string_view e) {
    // Each envelope sits two levels down in the answer.
    too_deep = JSONDepth(e) + 2 > kMaxAnswerDepth;
    objects = objects && JSONKindName(e) == "object";
    return !too_deep;
  });
  if (too_deep) return std::unexpected(tooDeep());
  // The list moves into a shared text source, so the answer is composed each time it is written
  // rather than held as one string.
  ToolText text(std::make_shared<const EnvelopeText>(std::move(list), topic));
  // The output schema wants every envelope to be an object.
  text.Conforms = objects;
  return text;
}

// Only message_id is required, and it is trimmed first. The topic is trimmed but not resolved
// against the default, so it may reach FetchBody empty. The fetched body passes through
// crypto::Decode before it is returned.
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
  // indentJSON pretty-prints the soul. The tests show it returns text that is not one JSON value
  // unchanged, and refuses nesting beyond kMaxAnswerDepth.
  return indentJSON(soul);
}

Result<std::string> topicCrypto(Server& s, const ToolArguments& args) {
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  QUV_ASSIGN_OR_RETURN(std::string soul, s.Client.TopicSoul(topic));
  // Every parse or field failure below leaves through this helper, wrapped under one message.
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

  // A frozen topic shows "unknown" whatever its crypto_mode. An unfrozen one with an empty mode
  // shows "none". For example, {"crypto_mode":"","frozen":false} gives "none", and a frozen
  // "e2e_mls" topic gives "unknown" and so never gets the hint.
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
  // The visibility key is left out entirely when the soul's value is empty.
  if (!visibility->empty()) {
    result.Set("visibility", JsonValue::String(*visibility));
  }
  return EncodeJSONIndent(result, "  ");
}

}  // namespace quv::mcp
