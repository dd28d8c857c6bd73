// Account calls: the topic list and the calls only a session may make.
#include "internal/base/json.h"
#include "internal/mcp/client.h"
#include "internal/mcp/client_internal.h"

namespace quv::mcp {

// Authorised with the session when there is one, else with ReadToken if it is an account key; with
// neither, the request is sent with no Authorization header and the service decides.
Result<std::string> Client::ListTopics() {
  QUV_ASSIGN_OR_RETURN(HttpRequest req,
                       newReq("GET", "/v1/topics", std::nullopt));
  setBearer(req, sessionOrAccountKey());
  QUV_ASSIGN_OR_RETURN(HttpResponse response, send(req, kTopicListCap));
  return std::move(response.body);
}

Result<std::string> Client::sessionJSON(std::string_view method,
                                        std::string_view path,
                                        std::optional<std::string> body) {
  // Checked before newReq, so nothing is sent without a session.
  if (SessionToken.empty()) {
    return Fail(
        "this needs a signed-in session: run quv-mcp login or set "
        "QUV_SESSION");
  }
  // Read before the move, because body is moved into the request.
  const bool has_body = body.has_value();
  QUV_ASSIGN_OR_RETURN(HttpRequest req, newReq(method, path, std::move(body)));
  setBearer(req, SessionToken);
  if (has_body) req.SetHeader("Content-Type", "application/json");
  QUV_ASSIGN_OR_RETURN(HttpResponse response, send(req, kSessionJSONCap));
  return std::move(response.body);
}

Result<std::string> Client::SetCryptoMode(std::string_view topic,
                                          std::string_view mode) {
  // The mode is written as an escaped JSON string, so a quote in it cannot end the literal;
  // confirm is always true.
  std::string body = "{\"confirm\":true,\"crypto_mode\":";
  AppendJSONString(body, mode);
  body += "}";
  QUV_ASSIGN_OR_RETURN(std::string segment, pathSegment(topic, "topic id"));
  return sessionJSON("POST", "/v1/topics/" + segment + "/crypto-mode",
                     std::move(body));
}

}  // namespace quv::mcp
