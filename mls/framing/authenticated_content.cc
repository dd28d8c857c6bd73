/*
 * Provides the AuthenticatedContent codec and the FramedContentTBS builder that signing and
 * verifying both use. Encoding writes the wire format, then the framed content, then auth data
 * whose layout depends on the content's type. Because sign_content and verify_content_signature
 * rebuild the same TBS bytes from the wire format, content and group context, a change to any of
 * them breaks verification. sign_content also refuses oversized payloads and gives commits an
 * empty confirmation tag for the caller to fill in. The transcript hash input leaves that tag out.
 */
#include "mls/framing/authenticated_content.h"

#include "mls/codec/varint.h"
#include "support/try.h"

namespace mls {
namespace {

// Room for the rest of the message inside the largest vector.
constexpr size_t kMaxContentSize = kMaxVarint - 4096;

}  // namespace

void AuthenticatedContent::encode(Writer& w) const {
  w.write_u16(wire_format);
  content.encode(w);
  // The content type decides whether a confirmation tag follows the signature; decode relies on
  // the same rule.
  auth.encode(w, content.content_type());
}

Result<AuthenticatedContent> AuthenticatedContent::decode(Reader& r) {
  AuthenticatedContent out;
  QUV_ASSIGN_OR_RETURN(out.wire_format, r.read_u16());
  QUV_ASSIGN_OR_RETURN(out.content, FramedContent::decode(r));
  // The content is decoded first because its type selects the layout of the auth data.
  QUV_ASSIGN_OR_RETURN(
      out.auth, FramedContentAuthData::decode(r, out.content.content_type()));
  return out;
}

Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                         const GroupContext& context) {
  Writer w;
  // Putting the protocol version first binds it into every signature.
  w.write_u16(kProtocolVersionMls10);
  w.write_u16(wire_format);
  content.encode(w);
  SenderType type = content.sender.sender_type;
  // External and new_member_proposal senders sign without the group context; e.g. a kExternal
  // sender's TBS ends right after the content.
  if (type == SenderType::kMember || type == SenderType::kNewMemberCommit)
    context.encode(w);
  return w.take();
}

Result<AuthenticatedContent> sign_content(const CipherSuite& suite,
                                          WireFormat wire_format,
                                          FramedContent content,
                                          ByteSpan signature_private_key,
                                          const GroupContext& context) {
  // A vector cannot exceed 2^30-1 bytes; refuse oversized input here rather
  // than fail while encoding it.
  const auto* app = std::get_if<ApplicationData>(&content.body);
  // The checks cover the authenticated data and an application payload.
  if (content.authenticated_data.size() > kMaxContentSize ||
      (app != nullptr && app->data.size() > kMaxContentSize))
    return error("framing: content too large");
  AuthenticatedContent out;
  out.wire_format = wire_format;
  // The TBS is built from `content` before it is moved into `out` below; reversing the order would
  // sign a moved-from value.
  QUV_ASSIGN_OR_RETURN(
      out.auth.signature,
      suite.sign_with_label(signature_private_key, "FramedContentTBS",
                            framed_content_tbs(wire_format, content, context)));
  // Setting the tag to present but empty makes the encoder write a tag field for commits.
  if (content.content_type() == ContentType::kCommit)
    out.auth.confirmation_tag = Bytes();
  out.content = std::move(content);
  return out;
}

bool verify_content_signature(const CipherSuite& suite,
                              const AuthenticatedContent& ac,
                              ByteSpan signature_public_key,
                              const GroupContext& context) {
  // The wire format comes from `ac`, so content signed for the public format does not verify as
  // private.
  return suite.verify_with_label(
      signature_public_key, "FramedContentTBS",
      framed_content_tbs(ac.wire_format, ac.content, context),
      ac.auth.signature);
}

// The confirmation tag is left out, since the tag is computed over the hash this input feeds.
Bytes confirmed_transcript_hash_input(const AuthenticatedContent& ac) {
  Writer w;
  w.write_u16(ac.wire_format);
  ac.content.encode(w);
  w.write_opaque(ac.auth.signature);
  return w.take();
}

}  // namespace mls
