// The nine tools the server offers, with their texts and schemas.
#ifndef QUV_INTERNAL_MCP_CATALOGUE_H_
#define QUV_INTERNAL_MCP_CATALOGUE_H_

#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace quv::mcp {

// The behaviour hints of a tool, written in this order.
struct ToolAnnotations {
  bool ReadOnlyHint = false;
  bool DestructiveHint = false;
  bool IdempotentHint = false;
  bool OpenWorldHint = false;
};

// One tool definition; the schemas are JSON Schema objects as JSON texts.
struct ToolDef {
  std::string_view Name;
  std::string_view Title;
  std::string_view Description;
  std::string_view InputSchema;
  std::string_view OutputSchema;
  ToolAnnotations Annotations;
};

// The instructions text that initialize sends.
extern const std::string_view kInstructions;

// The nine definitions, in catalogue order; every call returns the same.
const std::vector<ToolDef>& toolList();

// The definition as the record written in tools/list (members in declared
// order, schemas embedded as raw JSON).
JsonValue ToJSON(const ToolDef& def);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_CATALOGUE_H_
