#include "internal/mcp/server.h"

#include <exception>
#include <utility>

#include "internal/base/text.h"
#include "internal/base/version.h"
#include "internal/mcp/catalogue.h"

namespace quv::mcp {

namespace {

constexpr int64_t kInternalError = -32603;

// The members of a request line that the server reads.
struct request {
  std::string jsonrpc;
  std::string method;
  std::string_view id;  // raw JSON; empty when absent
  std::string_view params;
};

enum class field { kNone, kJSONRPC, kID, kMethod, kParams };

// Matches a member name to a field: the exact name first, else the name
// without regard to case.
field fieldFor(std::string_view name) {
  static constexpr std::pair<std::string_view, field> kFields[] = {
      {"jsonrpc", field::kJSONRPC},
      {"id", field::kID},
      {"method", field::kMethod},
      {"params", field::kParams}};
  for (const auto& [key, f] : kFields) {
    if (name == key) return f;
  }
  for (const auto& [key, f] : kFields) {
    if (EqualFold(name, key)) return f;
  }
  return field::kNone;
}

// Decodes a line as a request. A JSON null is an empty request. Fails with
// the reader's message for anything that is not one object of the request
// shape.
std::expected<request, std::string> decodeRequest(std::string_view line) {
  auto members = ObjectMembers(line);
  if (!members) {
    if (members.error().message != "not an object") {
      return std::unexpected(members.error().message);
    }
    const std::string_view kind = JSONKindName(line);
    if (kind == "null") return request{};
    return std::unexpected("cannot decode " + std::string(kind) +
                           " as a request object");
  }
  request req;
  std::string type_error;
  for (const JsonMember& m : *members) {
    const field f = fieldFor(m.name);
    if (f == field::kID) {
      req.id = m.value;
    } else if (f == field::kParams) {
      req.params = m.value;
    } else if (f == field::kJSONRPC || f == field::kMethod) {
      const std::string_view kind = JSONKindName(m.value);
      if (kind == "null") continue;
      if (kind != "string") {
        if (type_error.empty()) {
          type_error = "cannot decode " + std::string(kind) +
                       " as the string member " +
                       (f == field::kMethod ? "method" : "jsonrpc");
        }
        continue;
      }
      (f == field::kMethod ? req.method : req.jsonrpc) =
          DecodeJSONString(m.value);
    }
  }
  if (!type_error.empty()) return std::unexpected(type_error);
  return req;
}

JsonValue emptyObject() { return JsonValue::Object(); }

}  // namespace

std::string negotiateProtocol(std::string_view params) {
  // Every member named protocolVersion (in any case) counts, the last one
  // winning; one of another type spoils the decoding and so the choice.
  std::string requested;
  if (auto members = ObjectMembers(params)) {
    for (const JsonMember& m : *members) {
      if (!EqualFold(m.name, "protocolVersion")) continue;
      const std::string_view kind = JSONKindName(m.value);
      if (kind == "null") continue;
      if (kind != "string") {
        requested.clear();
        break;
      }
      requested = DecodeJSONString(m.value);
    }
  }
  for (std::string_view v : kProtocolVersions) {
    if (requested == v) return std::string(v);
  }
  return std::string(kProtocolVersions[0]);
}

Status Server::Run(ByteReader& in) {
  LineReader lines(in);
  while (true) {
    QUV_ASSIGN_OR_RETURN(std::optional<std::string_view> line, lines.Next());
    if (!line) return {};
    if (TrimSpace(*line).empty()) continue;
    handle(*line);
  }
}

void Server::handle(std::string_view line) {
  auto req = decodeRequest(line);
  if (!req) {
    const RpcError err{kParseError, "parse error",
                       JsonValue::String(std::move(req).error())};
    (void)write({}, nullptr, &err);  // a failed write: nothing more to do
    return;
  }
  if (req->id.empty()) return;  // a notification
  DispatchResult answer;
  try {
    answer = dispatch(req->method, req->params, req->id);
  } catch (const std::exception&) {
    answer = std::unexpected(RpcError{kInternalError, "internal error", {}});
  } catch (...) {
    answer = std::unexpected(RpcError{kInternalError, "internal error", {}});
  }
  // A write error ends nothing: the loop goes on, and write keeps a cut
  // line from being followed by anything.
  if (answer) {
    (void)write(req->id, &*answer, nullptr);
  } else {
    (void)write(req->id, nullptr, &answer.error());
  }
}

DispatchResult Server::dispatch(std::string_view method,
                                std::string_view params, std::string_view id) {
  if (method == "initialize") {
    JsonValue info = JsonValue::Record();
    info.Set("name", JsonValue::String("quv-mcp"));
    info.Set("version", JsonValue::String(std::string(Version)));
    JsonValue result = JsonValue::Object();
    result.Set("capabilities", JsonValue::Object().Set("tools", emptyObject()));
    result.Set("instructions", JsonValue::String(std::string(kInstructions)));
    result.Set("protocolVersion", JsonValue::String(negotiateProtocol(params)));
    result.Set("serverInfo", std::move(info));
    return result;
  }
  if (method == "ping") return emptyObject();
  if (method == "tools/list") {
    JsonValue tools = JsonValue::Array();
    for (const ToolDef& def : toolList()) tools.Push(ToJSON(def));
    return JsonValue::Object().Set("tools", std::move(tools));
  }
  if (method == "tools/call") return callTool(id, params);
  if (method == "prompts/list") {
    return JsonValue::Object().Set("prompts", JsonValue::Array());
  }
  if (method == "resources/list") {
    return JsonValue::Object().Set("resources", JsonValue::Array());
  }
  return std::unexpected(RpcError{
      kMethodNotFound, "method not found: " + std::string(method), {}});
}

Status Server::write(std::string_view id, JsonValue* result,
                     const RpcError* error) {
  if (broken_) return std::unexpected(*broken_);
  JsonValue resp = JsonValue::Record();
  resp.Set("jsonrpc", JsonValue::String("2.0"));
  if (!id.empty()) resp.Set("id", JsonValue::Raw(std::string(id)));
  if (result != nullptr) resp.Set("result", std::move(*result));
  if (error != nullptr) {
    JsonValue e = JsonValue::Record();
    e.Set("code", JsonValue::Int(error->Code));
    e.Set("message", JsonValue::String(error->Message));
    if (error->Data) e.Set("data", *error->Data);
    resp.Set("error", std::move(e));
  }
  bool wrote = false;
  Status written = WriteJSON(resp, "\n", [&](std::string_view bytes) {
    wrote = true;
    if (!Out) return Status();
    return Out(bytes);
  });
  if (!written && wrote) broken_ = written.error();
  return written;
}

}  // namespace quv::mcp
