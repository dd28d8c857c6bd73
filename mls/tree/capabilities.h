// Capabilities of a leaf (RFC 9420 §7.2) and the group's
// required_capabilities extension (RFC 9420 §11.1) checked against them.
#ifndef MLS_TREE_CAPABILITIES_H_
#define MLS_TREE_CAPABILITIES_H_

#include <cstdint>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"

namespace mls {

// What a client supports. Unknown and GREASE values are kept as they came.
struct Capabilities {
  std::vector<uint16_t> versions;
  std::vector<uint16_t> cipher_suites;
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Capabilities> decode(Reader& r);
  bool operator==(const Capabilities&) const = default;

  // True when `type` is an extension type this client can handle: one of
  // the default types or one it lists.
  [[nodiscard]] bool supports_extension(uint16_t type) const;
  // True when `type` is a default proposal type or one it lists.
  [[nodiscard]] bool supports_proposal(uint16_t type) const;
  // True when the client lists credential type `type`.
  [[nodiscard]] bool supports_credential(uint16_t type) const;
};

// The body of the required_capabilities extension.
struct RequiredCapabilities {
  std::vector<uint16_t> extension_types;
  std::vector<uint16_t> proposal_types;
  std::vector<uint16_t> credential_types;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<RequiredCapabilities> decode(Reader& r);
  bool operator==(const RequiredCapabilities&) const = default;

  // True when `capabilities` supports every required type.
  [[nodiscard]] bool met_by(const Capabilities& capabilities) const;
};

// Writes and reads a vector<V> of uint16 (a list of code points).
void encode_u16_list(Writer& w, const std::vector<uint16_t>& values);
[[nodiscard]] Result<std::vector<uint16_t>> decode_u16_list(Reader& r);

}  // namespace mls

#endif  // MLS_TREE_CAPABILITIES_H_
