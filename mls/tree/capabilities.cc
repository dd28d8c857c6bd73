/*
 * Encodes and decodes the capabilities a leaf advertises and the group's required capabilities,
 * each written as a fixed sequence of uint16 lists, and checks the requirements against the
 * capabilities. Decoding reads the lists in the order encoding writes them and stops at the first
 * list that fails. Extension and proposal types count as supported when the registry marks them as
 * defaults, even if unlisted; credential types must be listed.
 */
#include "mls/tree/capabilities.h"

#include <algorithm>

#include "mls/tree/registry.h"

namespace mls {
namespace {

bool contains(const std::vector<uint16_t>& values, uint16_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace

void encode_u16_list(Writer& w, const std::vector<uint16_t>& values) {
  w.write_list(values, [](Writer& out, uint16_t v) { out.write_u16(v); });
}

Result<std::vector<uint16_t>> decode_u16_list(Reader& r) {
  return read_list<uint16_t>(r, [](Reader& in) { return in.read_u16(); });
}

void Capabilities::encode(Writer& w) const {
  encode_u16_list(w, versions);
  encode_u16_list(w, cipher_suites);
  encode_u16_list(w, extensions);
  encode_u16_list(w, proposals);
  encode_u16_list(w, credentials);
}

Result<Capabilities> Capabilities::decode(Reader& r) {
  Capabilities c;
  QUV_ASSIGN_OR_RETURN(c.versions, decode_u16_list(r));
  QUV_ASSIGN_OR_RETURN(c.cipher_suites, decode_u16_list(r));
  QUV_ASSIGN_OR_RETURN(c.extensions, decode_u16_list(r));
  QUV_ASSIGN_OR_RETURN(c.proposals, decode_u16_list(r));
  QUV_ASSIGN_OR_RETURN(c.credentials, decode_u16_list(r));
  return c;
}

// A default type need not appear in `extensions`, so even an empty list supports it.
bool Capabilities::supports_extension(uint16_t type) const {
  return is_default_extension(type) || contains(extensions, type);
}

bool Capabilities::supports_proposal(uint16_t type) const {
  return is_default_proposal(type) || contains(proposals, type);
}

bool Capabilities::supports_credential(uint16_t type) const {
  return contains(credentials, type);
}

void RequiredCapabilities::encode(Writer& w) const {
  encode_u16_list(w, extension_types);
  encode_u16_list(w, proposal_types);
  encode_u16_list(w, credential_types);
}

Result<RequiredCapabilities> RequiredCapabilities::decode(Reader& r) {
  RequiredCapabilities c;
  QUV_ASSIGN_OR_RETURN(c.extension_types, decode_u16_list(r));
  QUV_ASSIGN_OR_RETURN(c.proposal_types, decode_u16_list(r));
  QUV_ASSIGN_OR_RETURN(c.credential_types, decode_u16_list(r));
  return c;
}

// Returns false at the first unmet type. Empty requirement lists are met by any capabilities,
// including empty ones.
bool RequiredCapabilities::met_by(const Capabilities& capabilities) const {
  for (uint16_t t : extension_types)
    if (!capabilities.supports_extension(t)) return false;
  for (uint16_t t : proposal_types)
    if (!capabilities.supports_proposal(t)) return false;
  // Credential types have no defaults, so a required type the leaf does not list fails the check.
  for (uint16_t t : credential_types)
    if (!capabilities.supports_credential(t)) return false;
  return true;
}

}  // namespace mls
