// Reading calls: envelopes, bodies, the soul and the crypto mode.
#include "internal/mcp/client.h"
#include "internal/mcp/client_internal.h"
#include "internal/mcp/service_json.h"
#include "internal/mlshelper/mlshelper.h"

namespace quv::mcp {

// The count is taken once here by walking the array; ForEach walks it again on each call and keeps
// only views into the owned answer.
EnvelopeList::EnvelopeList(std::unique_ptr<const std::string> answer,
                           std::string_view array)
    : answer_(std::move(answer)), array_(array), count_(countElements(array)) {}

namespace {

// The error for an encrypted body this client will not open; it never includes the body.
std::string noKey(std::string_view mode) {
  return "encrypted body (crypto_mode " + std::string(mode) +
         "); this client has no key and will not print ciphertext";
}

Result<std::string> soulPath(std::string_view topic) {
  QUV_ASSIGN_OR_RETURN(std::string segment, pathSegment(topic, "topic id"));
  return "/v1/topics/" + segment + "/soul";
}

// The one crypto mode of a body answer: "" when no header names one. Headers
// that disagree are refused, so that no second header can make ciphertext
// pass for a plain body.
Result<std::string> bodyCryptoMode(const HttpResponse& response) {
  // Example: headers "none" and "e2e_mls" fail, two "e2e_mls" headers give "e2e_mls", and no
  // header gives the empty mode, which is treated as a plain body.
  const auto values = response.HeaderValues("X-Quv-Crypto-Mode");
  if (values.empty()) return std::string();
  for (std::string_view v : values) {
    if (v != values.front()) {
      return Fail("conflicting X-Quv-Crypto-Mode headers in the answer");
    }
  }
  return std::string(values.front());
}

}  // namespace

Result<EnvelopeList> Client::ListEnvelopes(std::string_view topic) {
  QUV_ASSIGN_OR_RETURN(std::string segment, pathSegment(topic, "topic id"));
  QUV_ASSIGN_OR_RETURN(
      HttpRequest req,
      newReq("GET", "/v1/topics/" + segment + "/messages", std::nullopt));
  setBearer(req, readTokenFor(topic));
  QUV_ASSIGN_OR_RETURN(HttpResponse response,
                       send(req, 0, Read::kFirstJSONValue));
  // The answer has no cap: it is kept as read, and the envelopes are views
  // into it.
  auto answer = std::make_unique<const std::string>(std::move(response.body));
  // The views are taken from the heap string that the list then owns; moving the pointer leaves
  // the string in place, so the views stay valid for the list's lifetime.
  QUV_ASSIGN_OR_RETURN(std::string_view value, firstJSONValue(*answer));
  QUV_ASSIGN_OR_RETURN(ServiceObject obj, ServiceObject::From(value));
  QUV_ASSIGN_OR_RETURN(std::string_view array, obj.Array("messages"));
  return EnvelopeList(std::move(answer), array);
}

Result<std::string> Client::FetchBody(std::string_view message_id,
                                      std::string_view topic) {
  QUV_ASSIGN_OR_RETURN(std::string segment,
                       pathSegment(message_id, "message id"));
  QUV_ASSIGN_OR_RETURN(
      HttpRequest req,
      newReq("GET", "/v1/messages/" + segment + "/body", std::nullopt));
  setBearer(req, readTokenFor(topic));
  // The cap is one byte over the limit, so a body of exactly 1 MiB passes, and anything larger is
  // read just far enough to be refused here.
  QUV_ASSIGN_OR_RETURN(HttpResponse response, send(req, kFetchBodyCap));
  if (response.body.size() > kMessageBodyLimit) {
    return Fail("message body exceeds 1 MiB");
  }
  QUV_ASSIGN_OR_RETURN(const std::string mode, bodyCryptoMode(response));
  // Only an empty or "none" mode returns the body as sent.
  if (mode.empty() || mode == "none") return std::move(response.body);
  // An unknown mode is service text, so it is redacted before the error names it.
  if (mode != "e2e_mls") return Fail(noKey(Redact(mode)));
  // The typed payload lets callers detect the missing device directory with Error::As.
  if (!mlshelper::Enabled()) {
    return std::unexpected(
        EncryptedTopicError{std::string(topic), mode}.ToError());
  }
  // Opening is done per topic, so an encrypted body without a topic is refused.
  if (topic.empty()) return Fail(noKey(mode));
  // Pending Welcomes and Commits are handed to the bridge before opening; applyCommits reports
  // nothing, so a failure there shows up only as Open failing.
  applyCommits(topic);
  auto plain = mlshelper::Open(topic, mlshelper::AsBytes(response.body));
  if (!plain)
    return Fail("encrypted body (crypto_mode e2e_mls); " + plain.error());
  return std::string(plain->begin(), plain->end());
}

// Sent with no Authorization header; only the first JSON value of the soul is parsed, and an empty
// crypto_mode string is reported as "none".
Result<std::string> Client::CryptoMode(std::string_view topic) {
  QUV_ASSIGN_OR_RETURN(std::string path, soulPath(topic));
  QUV_ASSIGN_OR_RETURN(HttpRequest req, newReq("GET", path, std::nullopt));
  QUV_ASSIGN_OR_RETURN(HttpResponse response,
                       send(req, kCryptoModeCap, Read::kFirstJSONValue));
  QUV_ASSIGN_OR_RETURN(std::string_view value, firstJSONValue(response.body));
  QUV_ASSIGN_OR_RETURN(ServiceObject obj, ServiceObject::From(value));
  QUV_ASSIGN_OR_RETURN(std::string mode, obj.UniqueString("crypto_mode"));
  return mode.empty() ? "none" : mode;
}

// Also sent with no Authorization header; unlike CryptoMode, the soul is returned as read, cut at
// kSoulCap, without parsing.
Result<std::string> Client::TopicSoul(std::string_view topic) {
  QUV_ASSIGN_OR_RETURN(std::string path, soulPath(topic));
  QUV_ASSIGN_OR_RETURN(HttpRequest req, newReq("GET", path, std::nullopt));
  QUV_ASSIGN_OR_RETURN(HttpResponse response, send(req, kSoulCap));
  return std::move(response.body);
}

}  // namespace quv::mcp
