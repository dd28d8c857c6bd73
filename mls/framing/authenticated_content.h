// AuthenticatedContent (RFC 9420 §6): framed content with its wire format and
// authentication data; signing and verifying it (§6.1), and the transcript
// hash input of a commit (§8.2).
#ifndef QUV_MLS_FRAMING_AUTHENTICATED_CONTENT_H_
#define QUV_MLS_FRAMING_AUTHENTICATED_CONTENT_H_

#include "mls/codec/bytes.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/framing/framed_content.h"
#include "mls/schedule/group_context.h"

namespace mls {

struct AuthenticatedContent {
  WireFormat wire_format = kWireFormatPrivateMessage;
  FramedContent content;
  FramedContentAuthData auth;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<AuthenticatedContent> decode(Reader& r);
  bool operator==(const AuthenticatedContent&) const = default;
};

// The encoded FramedContentTBS. The GroupContext is included for member and
// new_member_commit senders, as RFC 9420 §6.1 selects.
Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                         const GroupContext& context);

// Signs `content` for sending in `wire_format` with SignWithLabel
// "FramedContentTBS". A commit's confirmation tag is left empty for the
// caller to set once the new epoch's confirmation key is known (see
// confirmed_transcript_hash_input). Fails when signing fails, and when the
// application data or authenticated data is too large to encode (near
// 2^30 bytes).
[[nodiscard]] Result<AuthenticatedContent> sign_content(
    const CipherSuite& suite, WireFormat wire_format, FramedContent content,
    ByteSpan signature_private_key, const GroupContext& context);

// Whether the signature of `ac` verifies under `signature_public_key`.
bool verify_content_signature(const CipherSuite& suite,
                              const AuthenticatedContent& ac,
                              ByteSpan signature_public_key,
                              const GroupContext& context);

// ConfirmedTranscriptHashInput: wire_format, content and signature.
Bytes confirmed_transcript_hash_input(const AuthenticatedContent& ac);

}  // namespace mls

#endif  // QUV_MLS_FRAMING_AUTHENTICATED_CONTENT_H_
