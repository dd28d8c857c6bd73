// The account tools: topic lists, follows and the change of crypto mode.
#include "internal/base/text.h"
#include "internal/mcp/tools.h"

namespace quv::mcp {

// Serves both list_topics and list_owned_topics; `tool` only names the caller in the failure text.
Result<std::string> listTopics(Server& s, std::string_view tool) {
  if (s.Client.sessionOrAccountKey().empty()) {
    return Fail(std::string(tool) +
                " needs a session (run quv-mcp login or set QUV_SESSION) or "
                "QUV_AK; topic-scoped publish/listen keys cannot enumerate "
                "topics");
  }
  QUV_ASSIGN_OR_RETURN(std::string answer, s.Client.ListTopics());
  // A non-JSON answer comes back unchanged, and one nested deeper than kMaxAnswerDepth fails with
  // tooDeep().
  return indentJSON(answer);
}

Result<std::string> listSubscriptions(Server& s) {
  QUV_ASSIGN_OR_RETURN(
      std::string answer,
      s.Client.sessionJSON("GET", "/v1/me/subscriptions", std::nullopt));
  return indentJSON(answer);
}

Result<std::string> setTopicCrypto(Server& s, const ToolArguments& args) {
  // Compares the raw JSON value, so only the literal true passes: {"confirm":"true"} holds the raw
  // text "\"true\"" and is refused. Absent arguments also refuse.
  const bool confirmed =
      args && args->contains("confirm") && args->at("confirm") == "true";
  if (!confirmed) {
    return Fail(
        "set_topic_crypto requires confirm:true; get the user's approval "
        "first");
  }
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  // Trimmed first, so " none " is accepted as none.
  const std::string mode(TrimSpace(argString(args, "crypto_mode")));
  if (mode != "none" && mode != "e2e_mls") {
    return Fail("crypto_mode must be none or e2e_mls");
  }
  QUV_ASSIGN_OR_RETURN(std::string answer, s.Client.SetCryptoMode(topic, mode));
  return indentJSON(answer);
}

}  // namespace quv::mcp
