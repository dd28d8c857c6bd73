// PublicMessage (RFC 9420 §6.2): signed, unencrypted framing with the
// membership tag of member senders.
#ifndef QUV_MLS_FRAMING_PUBLIC_MESSAGE_H_
#define QUV_MLS_FRAMING_PUBLIC_MESSAGE_H_

#include <optional>

#include "mls/codec/bytes.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/framing/authenticated_content.h"
#include "mls/schedule/group_context.h"

namespace mls {

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  // Present exactly for member senders.
  std::optional<Bytes> membership_tag;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<PublicMessage> decode(Reader& r);
  bool operator==(const PublicMessage&) const = default;
};

// Turns signed content into a PublicMessage, adding the membership tag for a
// member sender. Fails when the content was not signed for the public wire
// format, or is application data (which must travel encrypted).
[[nodiscard]] Result<PublicMessage> protect_public(
    const CipherSuite& suite, const AuthenticatedContent& ac,
    const Secret& membership_key, const GroupContext& context);

// The checks of RFC 9420 §6 and §6.2 that need no tree: the message belongs
// to `context`'s group and epoch, is not application data, and a member
// sender's membership tag verifies under `membership_key`. The signature is
// not checked here: the caller looks up the sender's key and calls
// verify_content_signature on the result.
[[nodiscard]] Result<AuthenticatedContent> unprotect_public(
    const CipherSuite& suite, const PublicMessage& message,
    const Secret& membership_key, const GroupContext& context);
// The same for a message that is no longer needed: on success its content
// moves into the result (a large commit is not copied); on failure it is
// left as it was.
[[nodiscard]] Result<AuthenticatedContent> unprotect_public(
    const CipherSuite& suite, PublicMessage&& message,
    const Secret& membership_key, const GroupContext& context);

}  // namespace mls

#endif  // QUV_MLS_FRAMING_PUBLIC_MESSAGE_H_
