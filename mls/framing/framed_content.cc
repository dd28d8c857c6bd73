/*
 * Provides the codec for FramedContent and its pieces. FramedContent::decode reads group id,
 * epoch, sender and authenticated data, then a content-type byte that picks which body alternative
 * to decode. The type is not stored: content_type() derives it from the body variant's index, so
 * the variant order must match the code points. The body and auth data codecs take the type from
 * the caller, so private messages can carry the type outside the encrypted part.
 */
#include "mls/framing/framed_content.h"

#include "support/try.h"

namespace mls {

Result<ContentType> decode_content_type(Reader& r) {
  QUV_ASSIGN_OR_RETURN(uint8_t type, r.read_u8());
  // Only 1 to 3 map to ContentType; 0 and anything above 3 are refused.
  if (type < 1 || type > 3) return error("framing: unknown content type");
  return static_cast<ContentType>(type);
}

void Sender::encode(Writer& w) const {
  w.write_u8(static_cast<uint8_t>(sender_type));
  // Only member and external senders carry an index; new-member senders write the type byte alone.
  if (sender_type == SenderType::kMember ||
      sender_type == SenderType::kExternal)
    w.write_u32(index);
}

Result<Sender> Sender::decode(Reader& r) {
  Sender out;
  QUV_ASSIGN_OR_RETURN(uint8_t type, r.read_u8());
  // Accepts 1 to 4, the four SenderType values.
  if (type < 1 || type > 4) return error("framing: unknown sender type");
  out.sender_type = static_cast<SenderType>(type);
  if (out.sender_type == SenderType::kMember ||
      out.sender_type == SenderType::kExternal) {
    // For new-member types the index keeps its default of 0.
    QUV_ASSIGN_OR_RETURN(out.index, r.read_u32());
  }
  return out;
}

void encode_content_body(Writer& w, const FramedContent::Body& body) {
  // The else branch can only be Commit, as the variant has three alternatives.
  if (const auto* app = std::get_if<ApplicationData>(&body))
    w.write_opaque(app->data);
  else if (const auto* proposal = std::get_if<Proposal>(&body))
    proposal->encode(w);
  else
    std::get<Commit>(body).encode(w);
}

Result<FramedContent::Body> decode_content_body(Reader& r, ContentType type) {
  switch (type) {
    case ContentType::kApplication: {
      QUV_ASSIGN_OR_RETURN(Bytes data, r.read_opaque());
      return FramedContent::Body(ApplicationData{std::move(data)});
    }
    case ContentType::kProposal: {
      QUV_ASSIGN_OR_RETURN(Proposal proposal, Proposal::decode(r));
      return FramedContent::Body(std::move(proposal));
    }
    case ContentType::kCommit: {
      QUV_ASSIGN_OR_RETURN(Commit commit, Commit::decode(r));
      return FramedContent::Body(std::move(commit));
    }
  }
  // Reached only for a ContentType value outside its enumerators, since the switch covers all
  // three.
  return error("framing: unknown content type");
}

void FramedContent::encode(Writer& w) const {
  w.write_opaque(group_id);
  w.write_u64(epoch);
  sender.encode(w);
  w.write_opaque(authenticated_data);
  // For example, a Commit body sits at index 2 of the variant, so this writes 3.
  w.write_u8(static_cast<uint8_t>(content_type()));
  encode_content_body(w, body);
}

Result<FramedContent> FramedContent::decode(Reader& r) {
  FramedContent out;
  QUV_ASSIGN_OR_RETURN(out.group_id, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.epoch, r.read_u64());
  QUV_ASSIGN_OR_RETURN(out.sender, Sender::decode(r));
  QUV_ASSIGN_OR_RETURN(out.authenticated_data, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(ContentType type, decode_content_type(r));
  QUV_ASSIGN_OR_RETURN(out.body, decode_content_body(r, type));
  return out;
}

void FramedContentAuthData::encode(Writer& w, ContentType type) const {
  w.write_opaque(signature);
  if (type == ContentType::kCommit)
    w.write_opaque(confirmation_tag ? ByteSpan(*confirmation_tag) : ByteSpan());
}

Result<FramedContentAuthData> FramedContentAuthData::decode(Reader& r,
                                                            ContentType type) {
  FramedContentAuthData out;
  QUV_ASSIGN_OR_RETURN(out.signature, r.read_opaque());
  // For other types confirmation_tag stays nullopt.
  if (type == ContentType::kCommit) {
    QUV_ASSIGN_OR_RETURN(Bytes tag, r.read_opaque());
    out.confirmation_tag = std::move(tag);
  }
  return out;
}

}  // namespace mls
