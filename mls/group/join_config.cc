/*
 * Converts a JoinConfig to and from a compact JSON object. Each wire-format policy maps to one of
 * three fixed names, and each count maps to an unsigned integer. to_json writes all eight fields
 * under short keys. from_json reads the same keys back in a fixed order and fails on the first one
 * that is missing or has the wrong type or range. The anonymous helpers give both directions one
 * spelling for policies and one range rule for counts.
 */
#include "mls/group/join_config.h"

#include <string>
#include <string_view>

#include "support/try.h"

namespace mls::group {
namespace {

// The switch covers all three enumerators, so the trailing return is reached only for a value
// outside them, which is then written as "mixed".
const char* policy_name(WireFormatPolicy p) {
  switch (p) {
    case WireFormatPolicy::kAlwaysPlaintext:
      return "plaintext";
    case WireFormatPolicy::kAlwaysCiphertext:
      return "ciphertext";
    case WireFormatPolicy::kMixed:
      return "mixed";
  }
  return "mixed";
}

// Only a string member that equals one of the three names is accepted. Any other value fails with
// an error naming the key, e.g. "sometimes" under "out" gives "join config: bad out", and a
// missing "in" gives "join config: missing in".
Result<WireFormatPolicy> policy_from(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string())
    return error(std::string("join config: missing ") + key);
  const std::string& name = it->get_ref<const std::string&>();
  if (name == "plaintext") return WireFormatPolicy::kAlwaysPlaintext;
  if (name == "ciphertext") return WireFormatPolicy::kAlwaysCiphertext;
  if (name == "mixed") return WireFormatPolicy::kMixed;
  return error(std::string("join config: bad ") + key);
}

// is_number_unsigned is false for negative integers and floats, so -1 is refused here. 4294967296
// parses as unsigned but is above UINT32_MAX and is refused by the second test.
Result<uint32_t> u32_from(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned() ||
      it->get<uint64_t>() > UINT32_MAX)
    return error(std::string("join config: bad ") + key);
  return static_cast<uint32_t>(it->get<uint64_t>());
}

}  // namespace

nlohmann::json JoinConfig::to_json() const {
  return nlohmann::json{
      {"out", policy_name(outgoing_handshake)},
      {"in", policy_name(incoming_handshake)},
      {"padding", padding_size},
      {"past_epochs", past_epochs},
      {"resumption_psks", resumption_psks},
      {"ratchet_tree_ext", use_ratchet_tree_extension},
      {"tolerance", out_of_order_tolerance},
      {"max_forward", max_forward_distance},
  };
}

// Fields are filled into a local JoinConfig, so a failure at any key returns an error and leaves
// no partly read config behind.
Result<JoinConfig> JoinConfig::from_json(const nlohmann::json& j) {
  if (!j.is_object()) return error("join config: not an object");
  JoinConfig c;
  QUV_ASSIGN_OR_RETURN(c.outgoing_handshake, policy_from(j, "out"));
  QUV_ASSIGN_OR_RETURN(c.incoming_handshake, policy_from(j, "in"));
  QUV_ASSIGN_OR_RETURN(c.padding_size, u32_from(j, "padding"));
  QUV_ASSIGN_OR_RETURN(c.past_epochs, u32_from(j, "past_epochs"));
  QUV_ASSIGN_OR_RETURN(c.resumption_psks, u32_from(j, "resumption_psks"));
  // Read inline because no helper handles booleans. is_boolean is false for the number 1, so 1 is
  // refused rather than taken as true.
  auto tree = j.find("ratchet_tree_ext");
  if (tree == j.end() || !tree->is_boolean())
    return error("join config: bad ratchet_tree_ext");
  c.use_ratchet_tree_extension = tree->get<bool>();
  QUV_ASSIGN_OR_RETURN(c.out_of_order_tolerance, u32_from(j, "tolerance"));
  QUV_ASSIGN_OR_RETURN(c.max_forward_distance, u32_from(j, "max_forward"));
  return c;
}

}  // namespace mls::group
