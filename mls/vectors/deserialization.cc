/*
 * Checks varint length headers in both directions: decode_varint must turn each header into its
 * stated length using every byte, and write_varint must turn the length back into the same bytes.
 */
#include "mls/vectors/deserialization.h"

#include "mls/codec/varint.h"
#include "mls/codec/writer.h"

namespace mls::vectors {

std::vector<CaseResult> verify_deserialization(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = std::to_string(i);
    auto header = hex_field(cases[i], "vlbytes_header");
    auto length = uint_field(cases[i], "length");
    if (!header || !length) {
      results.push_back(fail(name, !header ? header.error() : length.error()));
      continue;
    }
    // The length is added to the name, so a failing result shows which length failed.
    name += " (length " + std::to_string(*length) + ")";
    auto decoded = decode_varint(*header);
    if (!decoded) {
      results.push_back(fail(name, decoded.error()));
      continue;
    }
    std::string reason;
    // A wrong value is reported first. Only when the value is right is the byte count checked: a
    // header with one byte left unread has decoded->size one below header->size.
    if (decoded->value != *length)
      reason = "decoded " + std::to_string(decoded->value);
    else if (decoded->size != header->size())
      reason = "header not fully used";
    Writer w;
    w.write_varint(*length);
    // Runs even when reason is already set, so a case can report both a decode fault and an encode
    // fault.
    expect_bytes("encoded", w.bytes(), *header, reason);
    results.push_back(reason.empty() ? pass(name) : fail(name, reason));
  }
  return results;
}

}  // namespace mls::vectors
