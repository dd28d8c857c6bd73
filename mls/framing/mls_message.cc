/*
 * Provides the MLSMessage envelope codec: a version, a wire format, then the body. The wire format
 * is not stored; it is derived from the variant index, so the Body alternatives must stay in
 * code-point order 1 to 5. Decoding checks the version before anything else, then dispatches on
 * the wire format through decode_body, which wraps each type's own decode.
 */
#include "mls/framing/mls_message.h"

#include "support/try.h"

namespace mls {
namespace {

template <typename T>
Result<MlsMessage::Body> decode_body(Reader& r) {
  QUV_ASSIGN_OR_RETURN(T body, T::decode(r));
  return MlsMessage::Body(std::move(body));
}

}  // namespace

void MlsMessage::encode(Writer& w) const {
  w.write_u16(version);
  w.write_u16(wire_format());
  // Calls the encode of whichever alternative is held.
  std::visit([&](const auto& b) { b.encode(w); }, body);
}

Result<MlsMessage> MlsMessage::decode(Reader& r) {
  MlsMessage out;
  QUV_ASSIGN_OR_RETURN(out.version, r.read_u16());
  // Anything but mls10 is refused before the body is read.
  if (out.version != kProtocolVersionMls10)
    return error("framing: unsupported protocol version");
  QUV_ASSIGN_OR_RETURN(uint16_t wire_format, r.read_u16());
  // Code points 1 to 5 map in order to the variant's alternatives; 0 and 6 or more fail.
  switch (wire_format) {
    case kWireFormatPublicMessage: {
      QUV_ASSIGN_OR_RETURN(out.body, decode_body<PublicMessage>(r));
      break;
    }
    case kWireFormatPrivateMessage: {
      QUV_ASSIGN_OR_RETURN(out.body, decode_body<PrivateMessage>(r));
      break;
    }
    case kWireFormatWelcome: {
      QUV_ASSIGN_OR_RETURN(out.body, decode_body<Welcome>(r));
      break;
    }
    case kWireFormatGroupInfo: {
      QUV_ASSIGN_OR_RETURN(out.body, decode_body<GroupInfo>(r));
      break;
    }
    case kWireFormatKeyPackage: {
      QUV_ASSIGN_OR_RETURN(out.body, decode_body<KeyPackage>(r));
      break;
    }
    default:
      return error("framing: unknown wire format");
  }
  return out;
}

}  // namespace mls
