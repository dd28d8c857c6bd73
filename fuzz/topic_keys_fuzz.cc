// QUV_KEYS text: parsing never crashes, and an error is always one of the
// fixed forms, which carry offsets and JSON kinds but never any of the text
// (tokens are secrets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "internal/mcp/topic_keys.h"

namespace {

const std::regex& MessageForms() {
  static const std::regex forms(
      "QUV_KEYS contains no entries|"
      "QUV_KEYS must be a JSON object of topic_id -> token: "
      "(?:(?:unexpected end of JSON input|invalid JSON|"
      "found a JSON (?:array|string|bool|number)) at byte offset [0-9]+|"
      "the value at byte offset [0-9]+ is a (?:object|array|bool|number), "
      "not a string)");
  return forms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = quv::mcp::ParseTopicKeys(text);
  if (!keys && !std::regex_match(keys.error().message(), MessageForms())) {
    std::abort();
  }
  return 0;
}
