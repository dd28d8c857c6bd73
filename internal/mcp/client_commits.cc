// Commit synchronisation: hands a topic's Welcomes and Commits to the bridge.
#include "internal/base/base64.h"
#include "internal/mcp/client.h"
#include "internal/mcp/client_internal.h"
#include "internal/mcp/service_json.h"
#include "internal/mlshelper/mlshelper.h"

namespace quv::mcp {

void Client::applyCommits(std::string_view topic) {
  auto segment = pathSegment(topic, "topic id");
  if (!segment) return;
  auto req = newReq("GET", "/v1/topics/" + *segment + "/commits?since=0",
                    std::nullopt);
  if (!req) return;
  setBearer(*req, mlsCommitToken(topic));
  req->body_cap = kCommitsCap;
  req->first_json_value = true;
  // A refused answer is dropped unread.
  req->error_body_cap = 1;
  auto response = HTTP.Do(*req);
  if (!response || response->status < 200 || response->status > 299) return;
  auto value = firstJSONValue(response->body);
  if (!value) return;
  auto obj = ServiceObject::From(*value);
  if (!obj) return;
  auto entries = obj->Array("commits");
  if (!entries) return;
  // Every entry is checked before any is handed on, so that an answer that
  // does not decode hands nothing on. Nothing is kept of an entry between
  // the two passes: an answer of many tiny entries costs no more than its
  // own bytes.
  const auto each = [&](auto fn) {
    ArrayCursor cursor(*entries);
    while (auto raw = cursor.Next()) {
      auto entry = ServiceObject::From(*raw);
      if (!entry) return false;
      auto welcome = entry->String("welcome");
      auto commit = entry->String("commit");
      if (!welcome || !commit) return false;
      fn(*welcome, *commit);
    }
    return true;
  };
  if (!each([](const std::string&, const std::string&) {})) return;
  each([&](const std::string& welcome, const std::string& commit) {
    if (!welcome.empty()) {
      if (auto bytes = Base64DecodeSkippingNewlines(welcome)) {
        (void)mlshelper::JoinWelcome(mlshelper::AsBytes(*bytes));
      }
    }
    if (!commit.empty()) {
      if (auto bytes = Base64DecodeSkippingNewlines(commit)) {
        (void)mlshelper::Apply(topic, mlshelper::AsBytes(*bytes));
      }
    }
  });
}

}  // namespace quv::mcp
