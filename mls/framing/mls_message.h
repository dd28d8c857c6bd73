// MLSMessage (RFC 9420 §6): the envelope of every message on the wire, with
// its five wire formats.
#ifndef QUV_MLS_FRAMING_MLS_MESSAGE_H_
#define QUV_MLS_FRAMING_MLS_MESSAGE_H_

#include <variant>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/framing/private_message.h"
#include "mls/framing/public_message.h"
#include "mls/messages/group_info.h"
#include "mls/messages/key_package.h"
#include "mls/messages/welcome.h"

namespace mls {

struct MlsMessage {
  using Body = std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo,
                            KeyPackage>;

  uint16_t version = kProtocolVersionMls10;
  Body body;

  // The wire format of the body (kWireFormatPublicMessage, ...).
  WireFormat wire_format() const {
    return static_cast<WireFormat>(body.index() + 1);
  }

  void encode(Writer& w) const;
  // Decodes one MLSMessage from the front of `r`. Fails on a version other
  // than mls10, an unknown wire format or a malformed body; bytes after the
  // message are left in `r`.
  [[nodiscard]] static Result<MlsMessage> decode(Reader& r);
  bool operator==(const MlsMessage&) const = default;
};

}  // namespace mls

#endif  // QUV_MLS_FRAMING_MLS_MESSAGE_H_
