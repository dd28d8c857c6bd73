#include "internal/mcp/client.h"

#include <utility>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/base/version.h"
#include "internal/mcp/client_internal.h"
#include "internal/mcp/service_json.h"

// The build sets the account-key prefix (CMake cache variable
// QUV_ACCOUNT_KEY_PREFIX).
#ifndef QUV_ACCOUNT_KEY_PREFIX
#error "QUV_ACCOUNT_KEY_PREFIX must be defined by the build"
#endif

namespace quv::mcp {

std::string_view accountKeyPrefix() { return QUV_ACCOUNT_KEY_PREFIX; }

std::string APIError::Message() const {
  std::string msg = "quv api " + std::to_string(Status);
  if (!Code.empty()) msg += ": " + Code;
  return msg;
}

Error APIError::ToError() const { return Error::WithPayload(Message(), *this); }

std::string EncryptedTopicError::Message() const {
  return "encrypted topic (crypto_mode " + CryptoMode +
         "): QUV_MLS_DIR is not set; this client has no key and will not send "
         "plaintext or print ciphertext";
}

Error EncryptedTopicError::ToError() const {
  return Error::WithPayload(Message(), *this);
}

namespace {

const std::string* topicKey(
    const std::optional<std::map<std::string, std::string>>& keys,
    std::string_view topic) {
  if (!keys) return nullptr;
  auto it = keys->find(std::string(topic));
  if (it == keys->end() || it->second.empty()) return nullptr;
  return &it->second;
}

}  // namespace

std::string Client::publishTokenFor(std::string_view topic) const {
  if (const std::string* k = topicKey(TopicKeys, topic)) return *k;
  return PublishToken;
}

std::string Client::readTokenFor(std::string_view topic) const {
  if (const std::string* k = topicKey(TopicKeys, topic)) return *k;
  return ReadToken;
}

std::string Client::mlsCommitToken(std::string_view topic) const {
  if (!SessionToken.empty()) return SessionToken;
  return readTokenFor(topic);
}

bool Client::readTokenIsAccountKey() const {
  return ReadToken.starts_with(accountKeyPrefix());
}

std::string Client::sessionOrAccountKey() const {
  if (!SessionToken.empty()) return SessionToken;
  if (readTokenIsAccountKey()) return ReadToken;
  return "";
}

Result<HttpRequest> Client::newReq(std::string_view method,
                                   std::string_view path,
                                   std::optional<std::string> body) const {
  HttpRequest req;
  req.method = std::string(method);
  req.url = Base + std::string(path);
  if (!validRequestURL(req.url)) {
    return Fail("parse " + Quote(req.url) + ": invalid URL");
  }
  req.body = std::move(body);
  req.SetHeader("User-Agent", "quv-mcp/" + std::string(Version));
  return req;
}

std::string pathSegment(std::string_view id) { return PathEscape(id); }

void setBearer(HttpRequest& req, const std::string& token) {
  if (!token.empty()) req.SetHeader("Authorization", "Bearer " + token);
}

Error apiErr(const HttpResponse& response) {
  APIError e;
  e.Status = response.status;
  std::string_view body = response.body;
  if (body.size() > kErrorBodyCap) body = body.substr(0, kErrorBodyCap);
  if (auto obj = ServiceObject::Parse(body)) {
    if (auto code = obj->String("error")) e.Code = std::move(*code);
  }
  return e.ToError();
}

Result<HttpResponse> Client::send(HttpRequest& req, std::size_t cap) {
  req.body_cap = cap;
  req.error_body_cap = kErrorBodyCap;
  QUV_ASSIGN_OR_RETURN(HttpResponse response, HTTP.Do(req));
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(apiErr(response));
  }
  return response;
}

}  // namespace quv::mcp
