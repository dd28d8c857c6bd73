// Whether the TLS layer of a pooled connection holds bytes nobody asked
// for.
//
// libcurl reads the TLS records of an answer only as far as the answer
// goes. A record that carries more (bytes the service sent unasked) leaves
// the rest decrypted inside the TLS library, where a look at the socket
// does not see it, and the next request on that connection would take it
// for its answer.
#ifndef QUV_INTERNAL_MCP_TLS_PENDING_H_
#define QUV_INTERNAL_MCP_TLS_PENDING_H_

#include "internal/mcp/curl_loader.h"

namespace quv::mcp {

// What a transfer saw of its TLS session (CURLINFO_TLS_SSL_PTR).
struct TlsSession {
  curl_sslbackend backend = CURLSSLBACKEND_NONE;
  void* internals = nullptr;  // the TLS library's session object; not owned
};

// Whether `session`, which must still be alive, holds nothing unread.
// False whenever that cannot be told: a TLS library whose buffers cannot be
// looked into (Schannel, for one), or one that cannot be loaded.
bool tlsDrained(const CurlApi& api, const TlsSession& session);

}  // namespace quv::mcp

#endif  // QUV_INTERNAL_MCP_TLS_PENDING_H_
