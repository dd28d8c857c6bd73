// The publish tool.
#include "internal/mcp/tools.h"
#include "internal/mlshelper/mlshelper.h"

namespace quv::mcp {
namespace {

// What a publish whose answer is lost says: the service may have the
// message although the call cannot show its id.
constexpr std::string_view kMayHaveBeenPosted =
    "the message may have been posted";

}  // namespace

Result<std::string> publish(Server& s, const ToolArguments& args) {
  QUV_ASSIGN_OR_RETURN(std::string topic,
                       resolveTopic(s, argString(args, "topic_id")));
  const std::string body = argString(args, "body");
  if (body.empty()) return Fail("body is required");
  const std::string body_type = argString(args, "body_type");
  PublishMeta meta{argString(args, "title"), argString(args, "idempotency_key"),
                   argString(args, "run_id"), argString(args, "return_url")};

  auto mode = s.Client.CryptoMode(topic);
  if (!mode) {
    return std::unexpected(Error::Wrap(
        "could not read whether this topic is encrypted", mode.error()));
  }
  // Only a topic known to be plain gets the body in clear; a mode this
  // program does not know may well be an encryption it cannot do.
  if (*mode != "none" && *mode != "e2e_mls") {
    return std::unexpected(EncryptedTopicError{topic, *mode}.ToError());
  }
  std::string id;
  if (*mode == "e2e_mls") {
    if (!mlshelper::Enabled()) {
      return std::unexpected(EncryptedTopicError{topic, *mode}.ToError());
    }
    s.Client.applyCommits(topic);
    auto sealed = mlshelper::Seal(topic, mlshelper::AsBytes(body));
    if (!sealed) {
      return std::unexpected(
          Error::Wrap("encrypted topic", Error(sealed.error())));
    }
    // Only an explicit title travels: a title taken from the body would
    // carry its first line in clear beside the sealed body.
    const std::string ciphertext(sealed->Ciphertext.begin(),
                                 sealed->Ciphertext.end());
    s.setLossNote(std::string(kMayHaveBeenPosted));
    QUV_ASSIGN_OR_RETURN(
        id, s.Client.PublishMLS(topic, sealed->Epoch, ciphertext, meta));
  } else {
    s.setLossNote(std::string(kMayHaveBeenPosted));
    QUV_ASSIGN_OR_RETURN(id, s.Client.Publish(topic, body_type, body, meta));
  }

  JsonValue result = JsonValue::Object();
  result.Set("body_type",
             JsonValue::String(body_type.empty() ? "markdown" : body_type));
  result.Set("id", JsonValue::String(std::move(id)));
  if (!meta.ReturnURL.empty()) {
    result.Set("return_url", JsonValue::String(meta.ReturnURL));
  }
  if (!meta.RunID.empty()) result.Set("run_id", JsonValue::String(meta.RunID));
  if (!meta.Title.empty()) result.Set("title", JsonValue::String(meta.Title));
  result.Set("topic_id", JsonValue::String(topic));
  return EncodeJSONIndent(result, "  ");
}

}  // namespace quv::mcp
