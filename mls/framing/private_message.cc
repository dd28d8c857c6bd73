/*
 * Provides encryption and decryption of PrivateMessage. protect_private encodes the body, auth
 * data and zero padding, then encrypts them with the sender's next ratchet key. The key's nonce is
 * XORed with a random reuse guard, and the AAD binds group, epoch, type and authenticated data. It
 * then derives a sender-data key from that ciphertext and encrypts the leaf, generation and guard
 * with it. unprotect_private runs the same steps backwards. The SecretTree is mutable state that
 * both sides draw keys from.
 */
#include "mls/framing/private_message.h"

#include <algorithm>

#include "mls/schedule/sender_data.h"
#include "support/try.h"

namespace mls {
namespace {

// PrivateContentAAD (RFC 9420 §6.3.1).
Bytes content_aad(const PrivateMessage& m) {
  // Unlike the sender data AAD below, this one also covers the authenticated data.
  Writer w;
  w.write_opaque(m.group_id);
  w.write_u64(m.epoch);
  w.write_u8(static_cast<uint8_t>(m.content_type));
  w.write_opaque(m.authenticated_data);
  return w.take();
}

// SenderDataAAD (RFC 9420 §6.3.2).
Bytes sender_data_aad(const PrivateMessage& m) {
  Writer w;
  w.write_opaque(m.group_id);
  w.write_u64(m.epoch);
  w.write_u8(static_cast<uint8_t>(m.content_type));
  return w.take();
}

// Proposals and commits both use the handshake ratchet.
RatchetKind ratchet_kind(ContentType type) {
  return type == ContentType::kApplication ? RatchetKind::kApplication
                                           : RatchetKind::kHandshake;
}

// The ratchet nonce with the reuse guard XORed into its first four bytes.
Secret guarded_nonce(const Secret& nonce, const std::array<uint8_t, 4>& guard) {
  // Works on a copy; for a 12-byte nonce only bytes 0 to 3 change, and a shorter nonce changes
  // only the bytes it has.
  Secret out = nonce;
  for (size_t i = 0; i < guard.size() && i < out.size(); ++i)
    out.data()[i] ^= guard[i];
  return out;
}

}  // namespace

void PrivateMessage::encode(Writer& w) const {
  w.write_opaque(group_id);
  w.write_u64(epoch);
  w.write_u8(static_cast<uint8_t>(content_type));
  w.write_opaque(authenticated_data);
  w.write_opaque(encrypted_sender_data);
  w.write_opaque(ciphertext);
}

Result<PrivateMessage> PrivateMessage::decode(Reader& r) {
  PrivateMessage out;
  QUV_ASSIGN_OR_RETURN(out.group_id, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.epoch, r.read_u64());
  QUV_ASSIGN_OR_RETURN(out.content_type, decode_content_type(r));
  QUV_ASSIGN_OR_RETURN(out.authenticated_data, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.encrypted_sender_data, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.ciphertext, r.read_opaque());
  return out;
}

void SenderData::encode(Writer& w) const {
  w.write_u32(leaf_index.value());
  w.write_u32(generation);
  w.write_bytes(reuse_guard);
}

Result<SenderData> SenderData::decode(Reader& r) {
  SenderData out;
  QUV_ASSIGN_OR_RETURN(uint32_t leaf_index, r.read_u32());
  out.leaf_index = LeafIndex{leaf_index};
  QUV_ASSIGN_OR_RETURN(out.generation, r.read_u32());
  // The guard is a fixed 4 bytes with no length prefix.
  QUV_ASSIGN_OR_RETURN(ByteSpan guard, r.read_span(4));
  std::copy(guard.begin(), guard.end(), out.reuse_guard.begin());
  return out;
}

Result<PrivateMessage> protect_private(const CipherSuite& suite,
                                       const AuthenticatedContent& ac,
                                       SecretTree& tree,
                                       const Secret& sender_data_secret,
                                       uint32_t padding_block) {
  // The signature covers the wire format, so content signed for another format would not verify
  // after decryption.
  if (ac.wire_format != kWireFormatPrivateMessage)
    return error("framing: content not signed for a private message");
  // Sender data carries only a leaf index, which has meaning only for member senders.
  if (ac.content.sender.sender_type != SenderType::kMember)
    return error("framing: only members send private messages");
  const ContentType type = ac.content.content_type();

  PrivateMessage out;
  out.group_id = ac.content.group_id;
  out.epoch = ac.content.epoch;
  out.content_type = type;
  out.authenticated_data = ac.content.authenticated_data;

  // PrivateMessageContent: body, auth, zero padding (RFC 9420 §6.3.1).
  Writer plain;
  encode_content_body(plain, ac.content.body);
  ac.auth.encode(plain, type);
  if (padding_block > 0) {
    // For example, 37 bytes with block 16 leaves a rest of 5, so 11 zeros bring it to 48; block 0
    // adds nothing.
    size_t rest = plain.size() % padding_block;
    if (rest != 0) plain.write_bytes(Bytes(padding_block - rest, 0));
  }
  Secret plaintext(plain.take());

  SenderData sender_data;
  sender_data.leaf_index = ac.content.sender.leaf_index();
  // The generation of this key goes into the sender data so the receiver can ask for the same key.
  QUV_ASSIGN_OR_RETURN(
      RatchetKey key,
      tree.next_sending_key(sender_data.leaf_index, ratchet_kind(type)));
  sender_data.generation = key.generation;
  // A fresh random guard per message changes the nonce even if a key and nonce pair were used
  // twice.
  QUV_ASSIGN_OR_RETURN(Bytes guard, suite.random_bytes(4));
  std::copy(guard.begin(), guard.end(), sender_data.reuse_guard.begin());

  QUV_ASSIGN_OR_RETURN(
      out.ciphertext,
      suite.seal(key.key, guarded_nonce(key.nonce, sender_data.reuse_guard),
                 content_aad(out), plaintext));

  // The sender-data key depends on the content ciphertext, so it can only be derived after the
  // seal above.
  QUV_ASSIGN_OR_RETURN(
      SenderDataKey sd_key,
      sender_data_key(suite, sender_data_secret, out.ciphertext));
  QUV_ASSIGN_OR_RETURN(out.encrypted_sender_data,
                       suite.seal(sd_key.key, sd_key.nonce,
                                  sender_data_aad(out), encode(sender_data)));
  return out;
}

Result<AuthenticatedContent> unprotect_private(
    const CipherSuite& suite, const PrivateMessage& message, SecretTree& tree,
    const Secret& sender_data_secret, const GroupContext& context,
    const std::function<bool(LeafIndex)>& is_member_leaf) {
  // Group and epoch are checked before any decryption.
  if (message.group_id != context.group_id)
    return error("framing: message of another group");
  if (message.epoch != context.epoch)
    return error("framing: message of another epoch");

  QUV_ASSIGN_OR_RETURN(
      SenderDataKey sd_key,
      sender_data_key(suite, sender_data_secret, message.ciphertext));
  auto sender_plain =
      suite.open(sd_key.key, sd_key.nonce, sender_data_aad(message),
                 message.encrypted_sender_data);
  if (!sender_plain) return error("framing: cannot decrypt sender data");
  auto sender_data = decode_all<SenderData>(*sender_plain);
  if (!sender_data) return error("framing: malformed sender data");
  // The leaf is range-checked against the tree before the predicate sees it.
  if (sender_data->leaf_index.value() >= tree.leaf_count() ||
      !is_member_leaf(sender_data->leaf_index))
    return error("framing: sender is not a member");

  // Uses the generation from the sender data; a key already handed out is not given again, so a
  // replayed message fails here.
  QUV_ASSIGN_OR_RETURN(RatchetKey key,
                       tree.receiving_key(sender_data->leaf_index,
                                          ratchet_kind(message.content_type),
                                          sender_data->generation));
  auto opened =
      suite.open(key.key, guarded_nonce(key.nonce, sender_data->reuse_guard),
                 content_aad(message), message.ciphertext);
  if (!opened) return error("framing: cannot decrypt message content");
  Secret plaintext(std::move(*opened));

  Reader r(plaintext);
  AuthenticatedContent out;
  // Only the body and auth data come from the plaintext; the header fields come from the message,
  // and the sender is always a member.
  out.wire_format = kWireFormatPrivateMessage;
  out.content.group_id = message.group_id;
  out.content.epoch = message.epoch;
  out.content.sender = Sender::member(sender_data->leaf_index);
  out.content.authenticated_data = message.authenticated_data;
  QUV_ASSIGN_OR_RETURN(out.content.body,
                       decode_content_body(r, message.content_type));
  QUV_ASSIGN_OR_RETURN(out.auth,
                       FramedContentAuthData::decode(r, message.content_type));
  // Whatever follows the auth data must be padding; e.g. trailing bytes 0, 0, 1 are refused.
  ByteSpan padding = r.rest();
  if (std::any_of(padding.begin(), padding.end(),
                  [](uint8_t b) { return b != 0; }))
    return error("framing: non-zero padding");
  return out;
}

}  // namespace mls
