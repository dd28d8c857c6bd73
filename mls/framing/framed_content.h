// FramedContent and its authentication data (RFC 9420 §6, §6.1): the common
// body of every PublicMessage and PrivateMessage.
#ifndef QUV_MLS_FRAMING_FRAMED_CONTENT_H_
#define QUV_MLS_FRAMING_FRAMED_CONTENT_H_

#include <cstdint>
#include <optional>
#include <variant>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/messages/commit.h"
#include "mls/messages/proposal.h"
#include "mls/tree/tree_index.h"

namespace mls {

// WireFormat code points (RFC 9420 §6, §17.2).
using WireFormat = uint16_t;
inline constexpr WireFormat kWireFormatPublicMessage = 1;
inline constexpr WireFormat kWireFormatPrivateMessage = 2;
inline constexpr WireFormat kWireFormatWelcome = 3;
inline constexpr WireFormat kWireFormatGroupInfo = 4;
inline constexpr WireFormat kWireFormatKeyPackage = 5;

enum class ContentType : uint8_t {
  kApplication = 1,
  kProposal = 2,
  kCommit = 3,
};

// Decodes a ContentType, refusing reserved(0) and unknown values.
[[nodiscard]] Result<ContentType> decode_content_type(Reader& r);

enum class SenderType : uint8_t {
  kMember = 1,
  kExternal = 2,
  kNewMemberProposal = 3,
  kNewMemberCommit = 4,
};

// Sender: a member by leaf index, an external sender by its index in the
// external_senders extension, or a new member (no index).
struct Sender {
  SenderType sender_type = SenderType::kMember;
  uint32_t index = 0;  // leaf_index or sender_index; 0 for new members

  // A member sender at `leaf_index`.
  static Sender member(LeafIndex leaf_index) {
    return Sender{SenderType::kMember, leaf_index.value()};
  }
  // The member's leaf index. Meaningful only for a member sender.
  LeafIndex leaf_index() const { return LeafIndex{index}; }

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Sender> decode(Reader& r);
  bool operator==(const Sender&) const = default;
};

// The application_data of an application message.
struct ApplicationData {
  Bytes data;
  bool operator==(const ApplicationData&) const = default;
};

struct FramedContent {
  using Body = std::variant<ApplicationData, Proposal, Commit>;

  Bytes group_id;
  uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  Body body;

  ContentType content_type() const {
    return static_cast<ContentType>(body.index() + 1);
  }

  void encode(Writer& w) const;
  [[nodiscard]] static Result<FramedContent> decode(Reader& r);
  bool operator==(const FramedContent&) const = default;
};

// Writes the content_type-selected body alone (as in PrivateMessageContent).
void encode_content_body(Writer& w, const FramedContent::Body& body);
// Reads a body of the given content type.
[[nodiscard]] Result<FramedContent::Body> decode_content_body(Reader& r,
                                                              ContentType type);

// FramedContentAuthData: the signature, and the confirmation tag exactly when
// the content is a commit.
struct FramedContentAuthData {
  Bytes signature;
  std::optional<Bytes> confirmation_tag;

  // Writes the tag exactly when `type` is commit (an absent tag is written
  // empty).
  void encode(Writer& w, ContentType type) const;
  [[nodiscard]] static Result<FramedContentAuthData> decode(Reader& r,
                                                            ContentType type);
  bool operator==(const FramedContentAuthData&) const = default;
};

}  // namespace mls

#endif  // QUV_MLS_FRAMING_FRAMED_CONTENT_H_
