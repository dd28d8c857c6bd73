// PrivateMessage (RFC 9420 §6.3): content encrypted with a key of the
// sender's hash ratchet, and the sender data encrypted under a key derived
// from the content ciphertext.
#ifndef QUV_MLS_FRAMING_PRIVATE_MESSAGE_H_
#define QUV_MLS_FRAMING_PRIVATE_MESSAGE_H_

#include <array>
#include <cstdint>
#include <functional>

#include "mls/codec/bytes.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/framing/authenticated_content.h"
#include "mls/schedule/group_context.h"
#include "mls/schedule/secret_tree.h"

namespace mls {

struct PrivateMessage {
  Bytes group_id;
  uint64_t epoch = 0;
  ContentType content_type = ContentType::kApplication;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<PrivateMessage> decode(Reader& r);
  bool operator==(const PrivateMessage&) const = default;
};

// SenderData (RFC 9420 §6.3.2).
struct SenderData {
  LeafIndex leaf_index;
  uint32_t generation = 0;
  std::array<uint8_t, 4> reuse_guard{};

  void encode(Writer& w) const;
  [[nodiscard]] static Result<SenderData> decode(Reader& r);
  bool operator==(const SenderData&) const = default;
};

// Encrypts signed content as a PrivateMessage. The sender must be a member
// and the content signed for the private wire format. The key is the next
// sending generation of the sender's ratchet in `tree` (handshake for
// proposals and commits, application for application data), which is
// consumed whether or not the call then succeeds. The reuse guard comes from
// the suite's random source. With `padding_block` > 0 the plaintext is padded
// with zeros to a multiple of that many bytes; 0 means no padding.
[[nodiscard]] Result<PrivateMessage> protect_private(
    const CipherSuite& suite, const AuthenticatedContent& ac, SecretTree& tree,
    const Secret& sender_data_secret, uint32_t padding_block = 0);

// Decrypts a PrivateMessage of `context`'s group and epoch. `is_member_leaf`
// says whether a leaf index holds a member; a sender data naming another
// leaf is refused before any ratchet is touched. The generation's key is
// consumed from `tree`; on failure the tree may still have advanced, so a
// caller that must not lose keys to a forged message works on a copy and
// keeps it only on success. Refuses non-zero padding. The signature is not
// checked here (see verify_content_signature).
[[nodiscard]] Result<AuthenticatedContent> unprotect_private(
    const CipherSuite& suite, const PrivateMessage& message, SecretTree& tree,
    const Secret& sender_data_secret, const GroupContext& context,
    const std::function<bool(LeafIndex)>& is_member_leaf);

}  // namespace mls

#endif  // QUV_MLS_FRAMING_PRIVATE_MESSAGE_H_
