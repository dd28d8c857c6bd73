// Client of the Quv service's HTTPS API.
//
// One Client is built at start-up, its fields filled once, and then used
// read-only (apart from the pooled connection inside HTTP) from the server's
// thread for the whole run. Every call returns the service's answer or an
// Error; a status outside 200..299 becomes an APIError payload.
#ifndef QUV_INTERNAL_MCP_CLIENT_H_
#define QUV_INTERNAL_MCP_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/mcp/http.h"
#include "internal/mcp/service_json.h"

namespace quv::mcp {

// Payload of the error of a call whose answer had a status outside 200..299.
// Message: "quv api %d: %s" (status, code), or "quv api %d" without a code.
struct APIError {
  int64_t Status = 0;
  std::string Code;  // the string member "error" of the JSON answer, if any

  std::string Message() const;
  Error ToError() const;
};

// Payload raised when a topic is end-to-end encrypted and the process has no
// MLS device directory. Found with Error::As<EncryptedTopicError>(), also
// when wrapped.
struct EncryptedTopicError {
  std::string TopicID;  // may be empty
  std::string CryptoMode;

  std::string Message() const;
  Error ToError() const;
};

// The headers of a publish that are sent only when not empty.
struct PublishMeta {
  std::string Title;
  std::string IdempotencyKey;
  std::string RunID;
  std::string ReturnURL;
};

// The envelopes of a topic, each the raw JSON text the service sent, in the
// order sent. The list holds the answer whole and finds the envelopes in it
// as they are asked for: the answer is never copied, and nothing is kept
// per envelope, so that an answer of millions of tiny envelopes takes no
// more memory than its own bytes. Move-only.
class EnvelopeList {
 public:
  EnvelopeList() = default;
  // Takes the answer; `array` must be a valid JSON array text inside it, or
  // empty for no envelopes.
  EnvelopeList(std::unique_ptr<const std::string> answer,
               std::string_view array);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Calls `fn` with the raw text of each envelope, in order, until it
  // returns false.
  template <class F>
  void ForEach(F&& fn) const;

 private:
  std::unique_ptr<const std::string> answer_;
  std::string_view array_;
  std::size_t count_ = 0;
};

template <class F>
void EnvelopeList::ForEach(F&& fn) const {
  ArrayCursor cursor(array_);
  while (auto envelope = cursor.Next()) {
    if (!fn(*envelope)) return;
  }
}

// Ids are refused, before anything is sent, when their escaped form is
// longer than this.
inline constexpr std::size_t kMaxEscapedIDBytes = 8192;

class Client {
 public:
  std::string Base;  // API base URL, no trailing "/"
  std::string PublishToken;
  std::string ReadToken;  // also an account key when it has the prefix
  std::string SessionToken;
  std::optional<std::map<std::string, std::string>> TopicKeys;
  HttpClient HTTP;

  // Credential rules; each returns the empty text when none applies.
  std::string publishTokenFor(std::string_view topic) const;
  std::string readTokenFor(std::string_view topic) const;
  std::string mlsCommitToken(std::string_view topic) const;
  // The session, else ReadToken when it is an account key, else empty.
  std::string sessionOrAccountKey() const;
  // Whether ReadToken begins with the account-key prefix.
  bool readTokenIsAccountKey() const;

  // `text` (from the service) with every occurrence of a credential this
  // client holds (PublishToken, ReadToken, SessionToken, the TopicKeys
  // values) replaced by "[redacted]".
  std::string Redact(std::string_view text) const;

  // Builds a request for Base + path with the User-Agent set. Fails when the
  // resulting URL is not a valid absolute URL.
  [[nodiscard]] Result<HttpRequest> newReq(
      std::string_view method, std::string_view path,
      std::optional<std::string> body) const;

  // Posts a plain body ("markdown" when body_type is empty, or "json");
  // returns the envelope id. Refuses to send without a publish credential or
  // with another body type. A redirect that would turn the POST into a GET
  // is not followed (its answer is not the answer to the POST): it fails
  // as the APIError of its 3xx status.
  [[nodiscard]] Result<std::string> Publish(std::string_view topic,
                                            std::string_view body_type,
                                            const std::string& body,
                                            const PublishMeta& meta);
  // Posts an MLS ciphertext sealed at `epoch`; returns the envelope id.
  [[nodiscard]] Result<std::string> PublishMLS(std::string_view topic,
                                               int64_t epoch,
                                               const std::string& ciphertext,
                                               const PublishMeta& meta);

  // The topic's envelopes, each the raw JSON text the service sent.
  [[nodiscard]] Result<EnvelopeList> ListEnvelopes(std::string_view topic);
  // A message body; opened through the bridge when it is encrypted and this
  // process has a device. Never returns ciphertext. A body over 1 MiB fails,
  // and so does an answer with X-Quv-Crypto-Mode headers that disagree.
  [[nodiscard]] Result<std::string> FetchBody(std::string_view message_id,
                                              std::string_view topic);
  // The topic's crypto mode; "none" when the soul names none.
  [[nodiscard]] Result<std::string> CryptoMode(std::string_view topic);
  // The topic's soul as read (cut at 64 KiB).
  [[nodiscard]] Result<std::string> TopicSoul(std::string_view topic);

  // Best effort: hands every pending Welcome and Commit of the topic to the
  // bridge. Reports nothing.
  void applyCommits(std::string_view topic);

  // The account's topics as read (cut at 64 KiB).
  [[nodiscard]] Result<std::string> ListTopics();
  // A call only a signed-in session may make; the answer as read (cut at
  // 1 MiB). Refuses to send without a session.
  [[nodiscard]] Result<std::string> sessionJSON(
      std::string_view method, std::string_view path,
      std::optional<std::string> body);
  [[nodiscard]] Result<std::string> SetCryptoMode(std::string_view topic,
                                                  std::string_view mode);

 private:
  // How send reads the body of a 2xx answer.
  enum class Read { kWhole, kFirstJSONValue };
  // Sends with the body read up to `cap` (0: no cap) and turns a status
  // outside 200..299 into the APIError. Credentials the service echoes in
  // an error text come back redacted.
  [[nodiscard]] Result<HttpResponse> send(HttpRequest& req, std::size_t cap,
                                          Read read = Read::kWhole);
  // Sends a publish request and returns the envelope id of its answer.
  [[nodiscard]] Result<std::string> postMessage(HttpRequest& req);
};

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_CLIENT_H_
