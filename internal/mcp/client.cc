/*
 * Implements the shared machinery of the service client: credential choice per topic, request
 * building, redaction of secrets and the send path that every call goes through. A call builds its
 * request with newReq, which joins Base and the path and sets the User-Agent. It picks a token
 * with one of the credential rules and attaches it with setBearer, then hands the request to send.
 * send sets the body caps, runs the request through HTTP, and turns a status outside 200..299 into
 * an APIError through apiErr. Redact is applied to service texts that may echo a credential.
 */
#include "internal/mcp/client.h"

#include <algorithm>
#include <utility>
#include <vector>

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
namespace {

// Replacement text for each credential Redact finds; its length also sets where the next search
// resumes.
constexpr std::string_view kRedacted = "[redacted]";

}  // namespace

// Fixed at build time, as the #error check above enforces; ReadToken counts as an account key when
// it starts with this text.
std::string_view accountKeyPrefix() { return QUV_ACCOUNT_KEY_PREFIX; }

// Example: Status 403 with Code "forbidden" gives "quv api 403: forbidden", and an empty Code
// gives "quv api 403".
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

// Returns null when there is no map, no entry for the topic, or an empty entry, so an empty mapped
// token falls back to the shared token.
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

// A signed-in session takes precedence over any topic key or ReadToken for reading commits.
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

// The path is appended as given, so ids inside it are escaped beforehand with pathSegment; only
// the joined URL is validated, and the body is moved into the request.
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

// The limit applies to the escaped form: an id of 3000 bytes whose bytes each escape to three
// characters becomes 9000 and is refused, though the raw id is under 8192; the error states the
// limit in KiB (8), not the id.
Result<std::string> pathSegment(std::string_view id, std::string_view what) {
  std::string escaped = PathEscape(id);
  if (escaped.size() > kMaxEscapedIDBytes) {
    return Fail(std::string(what) + " is longer than " +
                std::to_string(kMaxEscapedIDBytes / 1024) +
                " KiB once escaped");
  }
  return escaped;
}

std::string Client::Redact(std::string_view text) const {
  std::vector<std::string_view> secrets = {PublishToken, ReadToken,
                                           SessionToken};
  if (TopicKeys) {
    for (const auto& [topic, token] : *TopicKeys) secrets.push_back(token);
  }
  // Longest first, so that a token holding another is replaced whole.
  std::ranges::sort(secrets, [](std::string_view a, std::string_view b) {
    return a.size() > b.size();
  });
  std::string out(text);
  for (std::string_view secret : secrets) {
    // Empty credentials are skipped, since an empty search text would match at every position.
    if (secret.empty()) continue;
    // The search resumes just after the inserted marker, so the replaced span is not searched
    // again and a secret containing "[redacted]" cannot cause an endless loop.
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kRedacted.size())) {
      out.replace(at, secret.size(), kRedacted);
    }
  }
  return out;
}

void setBearer(HttpRequest& req, const std::string& token) {
  if (!token.empty()) req.SetHeader("Authorization", "Bearer " + token);
}

Error apiErr(const HttpResponse& response, const Client& client) {
  APIError e;
  e.Status = response.status;
  std::string_view body = response.body;
  // Only the first kErrorBodyCap bytes are parsed; a longer body cut inside the object fails to
  // parse and leaves Code empty.
  if (body.size() > kErrorBodyCap) body = body.substr(0, kErrorBodyCap);
  if (auto obj = ServiceObject::Parse(body)) {
    // The code is service text and may echo a credential, hence the redaction.
    if (auto code = obj->String("error")) e.Code = client.Redact(*code);
  }
  return e.ToError();
}

Result<HttpResponse> Client::send(HttpRequest& req, std::size_t cap,
                                  Read read) {
  // The caps travel on the request itself; the error cap matches what apiErr reads of a refused
  // answer.
  req.body_cap = cap;
  req.error_body_cap = kErrorBodyCap;
  req.first_json_value = read == Read::kFirstJSONValue;
  auto response = HTTP.Do(req);
  if (!response) {
    // A redirect target chosen by the service may carry a credential into
    // the URL that the error names.
    std::string text = Redact(response.error().message());
    // The error is rebuilt only when redaction changed its text; otherwise the original error is
    // returned with its payload intact.
    if (text != response.error().message()) return Fail(std::move(text));
    return std::unexpected(std::move(response.error()));
  }
  // A 3xx reaching this point was not followed by HTTP.Do, as with a POST that would become a GET,
  // and so it also becomes an APIError.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(apiErr(*response, *this));
  }
  return std::move(*response);
}

}  // namespace quv::mcp
