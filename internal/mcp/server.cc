#include "internal/mcp/server.h"

#include <exception>
#include <optional>
#include <utility>

#include "internal/base/text.h"
#include "internal/base/version.h"
#include "internal/mcp/catalogue.h"
#include "internal/mcp/tools.h"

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
  loss_note_.clear();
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

namespace {

// The response record of one line; the result is moved from.
JsonValue responseOf(std::string_view id, JsonValue* result,
                     const RpcError* error) {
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
  return resp;
}

// The size of the line of a response, its LF included, found by encoding
// it without keeping anything; fails as WriteJSON does.
Result<std::size_t> lineSize(const JsonValue& resp) {
  std::size_t n = 0;
  QUV_TRY(WriteJSON(resp, "\n", [&](std::string_view bytes) {
    n += bytes.size();
    return Status();
  }));
  return n;
}

// The error with its message cut to a few KiB (at a character boundary)
// and without data: what is left of an answer whose line is too long.
RpcError shortened(const RpcError& e) {
  constexpr std::size_t kKeep = 4096;
  RpcError out{e.Code, e.Message, std::nullopt};
  if (out.Message.size() > kKeep) {
    std::size_t cut = kKeep;
    while (cut > 0 &&
           (static_cast<unsigned char>(out.Message[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out.Message.resize(cut);
    out.Message += "\u2026";
  }
  return out;
}

std::string tooLargeText(std::size_t size) {
  return "error: the answer was too large to show: its response would be " +
         std::to_string(size) + " bytes, more than the " +
         std::to_string(kMaxResponseLine) + " bytes a response may take";
}

}  // namespace

Status Server::write(std::string_view id, JsonValue* result,
                     const RpcError* error) {
  if (broken_) return std::unexpected(*broken_);
  bool wrote = false;
  // Each line is measured before its first byte is written, so that
  // nothing is written of a line that cannot be written whole.
  // `measured`: the line's size when it is known already.
  const auto emit = [&](const JsonValue& resp,
                        std::optional<std::size_t> measured) -> Status {
    if (!measured) {
      QUV_ASSIGN_OR_RETURN(measured, lineSize(resp));
    }
    if (const std::size_t size = *measured; size > kMaxResponseLine) {
      // Only an id of megabytes leaves a line this long.
      return Fail("a response line of " + std::to_string(size) +
                  " bytes is too long to write");
    }
    Status written = WriteJSON(resp, "\n", [&](std::string_view bytes) {
      wrote = true;
      if (!Out) return Status();
      return Out(bytes);
    });
    if (!written && wrote) broken_ = written.error();
    return written;
  };
  const auto cutShort = [&] {
    broken_ = Error("out of memory while writing the answer");
    return std::unexpected(*broken_);
  };
  try {
    JsonValue resp = responseOf(id, result, error);
    QUV_ASSIGN_OR_RETURN(const std::size_t size, lineSize(resp));
    if (size <= kMaxResponseLine) return emit(resp, size);
    if (result != nullptr) {
      JsonValue big = failedToolResult(tooLargeText(size));
      return emit(responseOf(id, &big, nullptr), std::nullopt);
    }
    const RpcError cut = shortened(*error);
    return emit(responseOf(id, nullptr, &cut), std::nullopt);
  } catch (const std::exception&) {  // std::bad_alloc, std::length_error
    if (wrote) return cutShort();
    if (result == nullptr) return Fail("out of memory while writing an error");
  }
  // A result that could not be written says why, in a failed tool result.
  try {
    JsonValue lost =
        failedToolResult(outOfMemoryText(*this, "while writing the answer"));
    return emit(responseOf(id, &lost, nullptr), std::nullopt);
  } catch (const std::exception&) {
    if (wrote) return cutShort();
    return Fail("out of memory while writing the answer");
  }
}

}  // namespace quv::mcp
