/*
 * Reads vector files and their members without letting parse errors or wrong types throw, turning
 * each problem into an error text, and builds the per-case results.
 */
#include "mls/vectors/vectors.h"

#include <fstream>
#include <sstream>

#include "mls/codec/hex.h"

namespace mls::vectors {

Result<nlohmann::json> load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error("cannot open vector file " + path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json parsed =
      nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return error("vector file is not JSON: " + path);
  return parsed;
}

Result<Bytes> hex_field(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return error("case is not an object");
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return error("missing hex member " + std::string(key));
  auto bytes = from_hex(it->get_ref<const std::string&>());
  if (!bytes) return error(std::string(key) + ": " + bytes.error());
  return bytes;
}

Result<uint64_t> uint_field(const nlohmann::json& object,
                            std::string_view key) {
  if (!object.is_object()) return error("case is not an object");
  auto it = object.find(key);
  // Only unsigned JSON integers pass, so -1 or 2.5 is refused as missing.
  if (it == object.end() || !it->is_number_unsigned())
    return error("missing integer member " + std::string(key));
  return it->get<uint64_t>();
}

CaseResult fail(std::string name, std::string reason) {
  return CaseResult{std::move(name), false, std::move(reason)};
}

CaseResult pass(std::string name) {
  return CaseResult{std::move(name), true, {}};
}

bool expect_bytes(std::string_view what, ByteSpan got, ByteSpan want,
                  std::string& reason) {
  // Sizes are compared first because std::equal with three iterators reads want as if it were at
  // least as long as got.
  if (got.size() == want.size() &&
      std::equal(got.begin(), got.end(), want.begin()))
    return true;
  // Several differences join with "; ", e.g. "a: got 01, want 02; b: got ...".
  if (!reason.empty()) reason += "; ";
  reason +=
      std::string(what) + ": got " + to_hex(got) + ", want " + to_hex(want);
  return false;
}

}  // namespace mls::vectors
