// Credential (RFC 9420 §5.3): the identity a member presents in its leaf.
#ifndef MLS_TREE_CREDENTIAL_H_
#define MLS_TREE_CREDENTIAL_H_

#include <cstdint>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/tree/registry.h"

namespace mls {

// A basic credential (its identity bytes) or an X.509 chain (its DER
// certificates, leaf first). Other credential types have no encoding we
// could skip over, so decoding refuses them.
struct Credential {
  uint16_t credential_type = kCredentialBasic;
  // The identity of a basic credential; empty for X.509.
  Bytes identity;
  // The certificates of an X.509 credential; empty for basic.
  std::vector<Bytes> certificates;

  // A basic credential holding `identity`.
  static Credential basic(Bytes identity);

  void encode(Writer& w) const;
  // Fails on truncated input and on a credential type other than basic and
  // X.509.
  [[nodiscard]] static Result<Credential> decode(Reader& r);
  bool operator==(const Credential&) const = default;
};

}  // namespace mls

#endif  // MLS_TREE_CREDENTIAL_H_
