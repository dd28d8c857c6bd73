/*
 * Builds, encodes and decodes credentials: a u16 type followed by either the basic identity as one
 * opaque value or, for X.509, a list of opaque certificates.
 */
#include "mls/tree/credential.h"

#include <utility>

namespace mls {

Credential Credential::basic(Bytes identity) {
  Credential c;
  c.credential_type = kCredentialBasic;
  c.identity = std::move(identity);
  return c;
}

void Credential::encode(Writer& w) const {
  w.write_u16(credential_type);
  if (credential_type == kCredentialBasic) {
    w.write_opaque(identity);
  } else {
    w.write_list(certificates, [](Writer& out, const Bytes& cert) {
      out.write_opaque(cert);
    });
  }
}

Result<Credential> Credential::decode(Reader& r) {
  Credential c;
  QUV_ASSIGN_OR_RETURN(c.credential_type, r.read_u16());
  if (c.credential_type == kCredentialBasic) {
    QUV_ASSIGN_OR_RETURN(c.identity, r.read_opaque());
  } else if (c.credential_type == kCredentialX509) {
    QUV_ASSIGN_OR_RETURN(c.certificates, read_list<Bytes>(r, [](Reader& in) {
                           return in.read_opaque();
                         }));
  } else {
    return error("credential: unsupported credential type");
  }
  return c;
}

}  // namespace mls
