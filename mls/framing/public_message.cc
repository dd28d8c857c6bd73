/*
 * Frames signed content as a public message and checks received ones. protect_public copies the
 * content and auth data and, for a member sender only, adds a MAC under the membership key. encode
 * and decode carry that tag on the wire only for member senders. Both unprotect_public overloads
 * run the same group, epoch, content-type and tag checks in check_public, then either copy or move
 * the content into an AuthenticatedContent.
 */
#include "mls/framing/public_message.h"

#include "support/try.h"

namespace mls {
namespace {

// MAC(membership_key, AuthenticatedContentTBM), RFC 9420 §6.2.
Bytes membership_tag(const CipherSuite& suite, const FramedContent& content,
                     const FramedContentAuthData& auth,
                     const Secret& membership_key,
                     const GroupContext& context) {
  // The MAC input is the to-be-signed bytes for the public wire format followed by the auth data,
  // so any change to the group context, the content, the signature or a confirmation tag yields a
  // different tag.
  Writer w;
  w.write_bytes(framed_content_tbs(kWireFormatPublicMessage, content, context));
  auth.encode(w, content.content_type());
  return suite.mac(membership_key, w.bytes());
}

}  // namespace

void PublicMessage::encode(Writer& w) const {
  content.encode(w);
  auth.encode(w, content.content_type());
  // A member message whose tag is unset still writes an empty opaque, which decode reads back as a
  // present, empty tag.
  if (content.sender.sender_type == SenderType::kMember)
    w.write_opaque(membership_tag ? ByteSpan(*membership_tag) : ByteSpan());
}

Result<PublicMessage> PublicMessage::decode(Reader& r) {
  PublicMessage out;
  QUV_ASSIGN_OR_RETURN(out.content, FramedContent::decode(r));
  // The auth data's layout depends on the content type, so the content must be decoded first.
  QUV_ASSIGN_OR_RETURN(
      out.auth, FramedContentAuthData::decode(r, out.content.content_type()));
  if (out.content.sender.sender_type == SenderType::kMember) {
    QUV_ASSIGN_OR_RETURN(Bytes tag, r.read_opaque());
    out.membership_tag = std::move(tag);
  }
  return out;
}

Result<PublicMessage> protect_public(const CipherSuite& suite,
                                     const AuthenticatedContent& ac,
                                     const Secret& membership_key,
                                     const GroupContext& context) {
  if (ac.wire_format != kWireFormatPublicMessage)
    return error("framing: content not signed for a public message");
  if (ac.content.content_type() == ContentType::kApplication)
    return error("framing: application data cannot be sent in public");
  // The tag stays nullopt unless the sender is a member.
  PublicMessage out{ac.content, ac.auth, std::nullopt};
  if (ac.content.sender.sender_type == SenderType::kMember)
    out.membership_tag =
        membership_tag(suite, ac.content, ac.auth, membership_key, context);
  return out;
}

namespace {

Status check_public(const CipherSuite& suite, const PublicMessage& message,
                    const Secret& membership_key, const GroupContext& context) {
  // The checks run in order and the first failure is returned, so a message from another group is
  // refused before its tag is computed.
  if (message.content.group_id != context.group_id)
    return error("framing: message of another group");
  if (message.content.epoch != context.epoch)
    return error("framing: message of another epoch");
  if (message.content.content_type() == ContentType::kApplication)
    return error("framing: application data in a public message");
  if (message.content.sender.sender_type == SenderType::kMember) {
    if (!message.membership_tag)
      return error("framing: membership tag missing");
    Bytes expected = membership_tag(suite, message.content, message.auth,
                                    membership_key, context);
    // The comparison takes constant time, so its timing does not reveal how many leading bytes of
    // the tag match.
    if (!equal_constant_time(expected, *message.membership_tag))
      return error("framing: membership tag does not verify");
  }
  return {};
}

}  // namespace

Result<AuthenticatedContent> unprotect_public(const CipherSuite& suite,
                                              const PublicMessage& message,
                                              const Secret& membership_key,
                                              const GroupContext& context) {
  QUV_TRY(check_public(suite, message, membership_key, context));
  return AuthenticatedContent{kWireFormatPublicMessage, message.content,
                              message.auth};
}

Result<AuthenticatedContent> unprotect_public(const CipherSuite& suite,
                                              PublicMessage&& message,
                                              const Secret& membership_key,
                                              const GroupContext& context) {
  // check_public reads the message by const reference, so on failure nothing has been moved out
  // yet.
  QUV_TRY(check_public(suite, message, membership_key, context));
  return AuthenticatedContent{kWireFormatPublicMessage,
                              std::move(message.content),
                              std::move(message.auth)};
}

}  // namespace mls
