// Publishing calls: a plain body, or an MLS ciphertext.
#include "internal/base/text.h"
#include "internal/mcp/client.h"
#include "internal/mcp/client_internal.h"
#include "internal/mcp/service_json.h"

namespace quv::mcp {
namespace {

// Returned by both publish calls when publishTokenFor gives an empty token, before any request is
// built.
constexpr std::string_view kNoPublishCredential =
    "no publish credential for topic: set QUV_AK / QUV_PUBLISH_KEY, or map it "
    "in QUV_KEYS";

// An empty value sends no header at all rather than an empty one.
void setOptional(HttpRequest& req, std::string_view name,
                 const std::string& value) {
  if (!value.empty()) req.SetHeader(name, value);
}

void setMeta(HttpRequest& req, const PublishMeta& meta) {
  setOptional(req, "X-Quv-Title", meta.Title);
  setOptional(req, "Idempotency-Key", meta.IdempotencyKey);
  setOptional(req, "X-Quv-Run-Id", meta.RunID);
  setOptional(req, "X-Quv-Return-Url", meta.ReturnURL);
}

// The envelope id of a publish answer: the string "id" of its first JSON
// value; empty when the member is missing.
Result<std::string> envelopeID(const HttpResponse& response) {
  // Only the first JSON value of the answer is examined; anything after it is ignored.
  QUV_ASSIGN_OR_RETURN(std::string_view value, firstJSONValue(response.body));
  QUV_ASSIGN_OR_RETURN(ServiceObject obj, ServiceObject::From(value));
  return obj.String("id");
}

// Fails without sending anything when the escaped topic is longer than kMaxEscapedIDBytes.
Result<std::string> messagesPath(std::string_view topic) {
  QUV_ASSIGN_OR_RETURN(std::string segment, pathSegment(topic, "topic id"));
  return "/v1/topics/" + segment + "/messages";
}

}  // namespace

Result<std::string> Client::postMessage(HttpRequest& req) {
  // Set on every publish so that a redirect turning the POST into a GET is not followed and comes
  // back as the APIError of its 3xx status; a cap of 0 means the answer has no size limit.
  req.follow_method_change = false;
  QUV_ASSIGN_OR_RETURN(HttpResponse response,
                       send(req, 0, Read::kFirstJSONValue));
  return envelopeID(response);
}

Result<std::string> Client::Publish(std::string_view topic,
                                    std::string_view body_type,
                                    const std::string& body,
                                    const PublishMeta& meta) {
  const std::string token = publishTokenFor(topic);
  if (token.empty()) return Fail(std::string(kNoPublishCredential));
  // Example: body_type "" becomes markdown with Content-Type text/markdown, "json" sends
  // application/json, and "html" fails before anything is sent.
  const std::string type =
      body_type.empty() ? "markdown" : std::string(body_type);
  if (type != "markdown" && type != "json") {
    return Fail("bad body_type " + Quote(type) + " (want markdown or json)");
  }
  QUV_ASSIGN_OR_RETURN(std::string path, messagesPath(topic));
  // The body is held by const reference, so building the optional copies it into the request.
  QUV_ASSIGN_OR_RETURN(HttpRequest req, newReq("POST", path, body));
  setBearer(req, token);
  req.SetHeader("Content-Type",
                type == "json" ? "application/json" : "text/markdown");
  req.SetHeader("X-Quv-Body-Type", type);
  setMeta(req, meta);
  return postMessage(req);
}

Result<std::string> Client::PublishMLS(std::string_view topic, int64_t epoch,
                                       const std::string& ciphertext,
                                       const PublishMeta& meta) {
  // Same credential rule and failure as Publish; the epoch is sent as a decimal header, and the
  // cipher suite name is fixed.
  const std::string token = publishTokenFor(topic);
  if (token.empty()) return Fail(std::string(kNoPublishCredential));
  QUV_ASSIGN_OR_RETURN(std::string path, messagesPath(topic));
  QUV_ASSIGN_OR_RETURN(HttpRequest req, newReq("POST", path, ciphertext));
  setBearer(req, token);
  req.SetHeader("Content-Type", "application/octet-stream");
  req.SetHeader("X-Quv-Body-Type", "mls");
  req.SetHeader("X-Quv-Epoch", std::to_string(epoch));
  req.SetHeader("X-Quv-Cipher-Suite", std::string(kCipherSuiteName));
  setMeta(req, meta);
  return postMessage(req);
}

}  // namespace quv::mcp
