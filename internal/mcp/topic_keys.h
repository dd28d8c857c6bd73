// The per-topic keys of QUV_KEYS: a JSON object of topic id -> token.
#ifndef QUV_INTERNAL_MCP_TOPIC_KEYS_H_
#define QUV_INTERNAL_MCP_TOPIC_KEYS_H_

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quv::mcp {

// Parses the per-topic keys. Member names are trimmed; members whose
// trimmed name or whose value is empty (or null) are dropped; of two equal
// names the later counts. Text of white space only gives an empty map.
// Fails with "QUV_KEYS must be a JSON object of topic_id -> token: ..." for
// anything but an object of strings, and with "QUV_KEYS contains no
// entries" when no member is left (a JSON null included). The tokens are
// secrets, so an error says where the text went wrong by byte offset and
// never quotes any of it.
[[nodiscard]] Result<std::map<std::string, std::string>> ParseTopicKeys(
    std::string_view text);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_TOPIC_KEYS_H_
