/*
 * Tests message framing from end to end. The fixture supplies a cipher suite, a fresh signing key
 * pair, a group context at epoch 7 and fixed secrets. Each test signs content with sign_content,
 * protects it as a PrivateMessage or PublicMessage, then unprotects it and checks the round trip,
 * the padding or one refusal per case. Sender and receiver get separate SecretTrees built from the
 * same encryption secret, so both derive the same keys but keep separate ratchet state. The last
 * test covers decoding of the MLSMessage envelope.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mls/codec/hex.h"
#include "mls/framing/mls_message.h"
#include "mls/schedule/sender_data.h"

namespace mls {
namespace {

// Leaf 2, the default sender, lies inside this tree.
constexpr uint32_t kLeaves = 4;

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new key pair each run means signatures are checked by verifying, not against fixed bytes.
    signer_ = suite_.generate_signature_key_pair().value();
    context_.cipher_suite = suite_.id();
    context_.group_id = {'g', 'r', 'p'};
    context_.epoch = 7;
    context_.tree_hash = Bytes(32, 1);
    context_.confirmed_transcript_hash = Bytes(32, 2);
  }

  // Each call builds an independent tree, so a receiver never sees keys already taken by the
  // sender's tree.
  SecretTree tree() const {
    return SecretTree::create(suite_, encryption_secret_, kLeaves).value();
  }

  AuthenticatedContent signed_content(WireFormat wf, FramedContent::Body body,
                                      LeafIndex leaf = LeafIndex{2}) const {
    // Non-empty authenticated data ({9, 9}) lets the "authenticated data changed" case alter it by
    // clearing.
    FramedContent content{context_.group_id,
                          context_.epoch,
                          Sender::member(leaf),
                          {9, 9},
                          std::move(body)};
    return sign_content(suite_, wf, content, signer_.private_key, context_)
        .value();
  }

  // A non-application body, usable where application data is refused.
  static Proposal remove_proposal() { return Proposal{Remove{LeafIndex{1}}}; }

  CipherSuite suite_;
  SignatureKeyPair signer_;
  GroupContext context_;
  Secret encryption_secret_{Bytes(32, 3)};
  Secret sender_data_secret_{Bytes(32, 4)};
  Secret membership_key_{Bytes(32, 5)};
  // The default membership predicate; it accepts every leaf.
  std::function<bool(LeafIndex)> all_members_ = [](LeafIndex) { return true; };
};

TEST_F(FramingTest, PrivateMessageRoundTripsWithPadding) {
  // With block 0 no padding is added, and block 1 divides every size, so only 16 and 256 change
  // the length.
  for (uint32_t block : {0u, 1u, 16u, 256u}) {
    SCOPED_TRACE(block);
    SecretTree send = tree(), receive = tree();
    auto ac =
        signed_content(kWireFormatPrivateMessage, ApplicationData{{'h', 'i'}});
    auto msg =
        protect_private(suite_, ac, send, sender_data_secret_, block).value();
    if (block > 1) {
      // Taking 16 off for the AEAD overhead, the plaintext must be a whole number of blocks, e.g.
      // 256 bytes with block 256.
      EXPECT_EQ((msg.ciphertext.size() - 16) % block, 0u);
    }
    auto got = unprotect_private(suite_, msg, receive, sender_data_secret_,
                                 context_, all_members_);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, ac);
    EXPECT_TRUE(
        verify_content_signature(suite_, *got, signer_.public_key, context_));
  }
}

TEST_F(FramingTest, PrivateMessageRefusals) {
  auto ac = signed_content(kWireFormatPrivateMessage, remove_proposal());
  SecretTree send = tree();
  const PrivateMessage good =
      protect_private(suite_, ac, send, sender_data_secret_).value();

  struct Case {
    const char* name;
    std::function<void(PrivateMessage&)> mutate;
    std::function<bool(LeafIndex)> is_member;
  };
  // Each case breaks one input that unprotect_private checks or binds into an AAD; a null
  // is_member means all_members_ is used.
  const Case cases[] = {
      {"other group", [](PrivateMessage& m) { m.group_id.push_back(0); },
       nullptr},
      {"other epoch", [](PrivateMessage& m) { ++m.epoch; }, nullptr},
      {"content tampered", [](PrivateMessage& m) { m.ciphertext[0] ^= 1; },
       nullptr},
      {"sender data tampered",
       [](PrivateMessage& m) { m.encrypted_sender_data[0] ^= 1; }, nullptr},
      {"authenticated data changed",
       [](PrivateMessage& m) { m.authenticated_data.clear(); }, nullptr},
      {"content type changed",
       [](PrivateMessage& m) { m.content_type = ContentType::kApplication; },
       nullptr},
      {"blank sender leaf", [](PrivateMessage&) {},
       [](LeafIndex leaf) { return leaf != LeafIndex{2}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateMessage m = good;
    c.mutate(m);
    // A fresh receiving tree per case, so no earlier case has already taken the key.
    SecretTree receive = tree();
    EXPECT_FALSE(unprotect_private(suite_, m, receive, sender_data_secret_,
                                   context_,
                                   c.is_member ? c.is_member : all_members_)
                     .has_value());
  }

  // A replay fails: the key of that generation is gone.
  SecretTree receive = tree();
  // The first open uses the generation-0 key; the second open of the same message cannot get it
  // again.
  EXPECT_TRUE(unprotect_private(suite_, good, receive, sender_data_secret_,
                                context_, all_members_));
  EXPECT_FALSE(unprotect_private(suite_, good, receive, sender_data_secret_,
                                 context_, all_members_));
}

TEST_F(FramingTest, PrivateMessageWithNonZeroPaddingIsRefused) {
  // Build the message by hand so that the padding can be chosen.
  auto ac = signed_content(kWireFormatPrivateMessage, ApplicationData{{1}});
  // Pad byte 0 must open and pad byte 1 must be refused.
  for (uint8_t pad : {0, 1}) {
    SCOPED_TRACE(pad);
    SecretTree send = tree();
    // The key for generation 0 of leaf 2, the generation written into the sender data below.
    RatchetKey key =
        send.next_sending_key(LeafIndex{2}, RatchetKind::kApplication).value();
    PrivateMessage m{context_.group_id,
                     context_.epoch,
                     ContentType::kApplication,
                     ac.content.authenticated_data,
                     {},
                     {}};
    Writer plain;
    encode_content_body(plain, ac.content.body);
    ac.auth.encode(plain, ContentType::kApplication);
    // Three padding bytes after the auth data, the last of them chosen by `pad`.
    plain.write_bytes(Bytes{0, 0, pad});
    Writer aad;
    aad.write_opaque(m.group_id);
    aad.write_u64(m.epoch);
    // 1 is ContentType::kApplication, matching the content_type field of `m`.
    aad.write_u8(1);
    aad.write_opaque(m.authenticated_data);
    // The nonce is used as is; this matches the receiver only because the reuse guard sent below
    // is all zeros.
    m.ciphertext =
        suite_.seal(key.key, key.nonce, aad.bytes(), plain.bytes()).value();
    // The sender-data key is derived from the ciphertext, so the ciphertext must be final by this
    // point.
    auto sd_key = sender_data_key(suite_, sender_data_secret_, m.ciphertext);
    Writer sd_aad;
    sd_aad.write_opaque(m.group_id);
    sd_aad.write_u64(m.epoch);
    sd_aad.write_u8(1);
    m.encrypted_sender_data =
        suite_
            .seal(sd_key->key, sd_key->nonce, sd_aad.bytes(),
                  encode(SenderData{LeafIndex{2}, 0, {0, 0, 0, 0}}))
            .value();
    SecretTree receive = tree();
    EXPECT_EQ(unprotect_private(suite_, m, receive, sender_data_secret_,
                                context_, all_members_)
                  .has_value(),
              pad == 0);
  }
}

TEST_F(FramingTest, PublicMessageChecks) {
  auto ac = signed_content(kWireFormatPublicMessage, remove_proposal());
  const PublicMessage good =
      protect_public(suite_, ac, membership_key_, context_).value();
  // The test requires the protected message to carry a membership tag.
  ASSERT_TRUE(good.membership_tag.has_value());
  auto back = unprotect_public(suite_, good, membership_key_, context_);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(
      verify_content_signature(suite_, *back, signer_.public_key, context_));

  struct Case {
    const char* name;
    std::function<void(PublicMessage&)> mutate;
  };
  // Each case changes the group, the epoch, the tag or the content that the tag covers, or swaps
  // in a body public messages refuse.
  const Case cases[] = {
      {"other group", [](PublicMessage& m) { m.content.group_id.clear(); }},
      {"other epoch", [](PublicMessage& m) { --m.content.epoch; }},
      {"tag tampered", [](PublicMessage& m) { (*m.membership_tag)[0] ^= 1; }},
      {"tag missing", [](PublicMessage& m) { m.membership_tag.reset(); }},
      {"content changed",
       [](PublicMessage& m) { m.content.authenticated_data.push_back(1); }},
      {"application data",
       [](PublicMessage& m) { m.content.body = ApplicationData{{1}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublicMessage m = good;
    c.mutate(m);
    EXPECT_FALSE(unprotect_public(suite_, m, membership_key_, context_));
  }

  // A signature made for the other wire format does not verify.
  AuthenticatedContent other = *back;
  // The TBS includes the wire format, so the same signature fails under the other format.
  other.wire_format = kWireFormatPrivateMessage;
  EXPECT_FALSE(
      verify_content_signature(suite_, other, signer_.public_key, context_));
  // Application data and content signed for the private format are refused.
  EXPECT_FALSE(protect_public(
      suite_, signed_content(kWireFormatPublicMessage, ApplicationData{{1}}),
      membership_key_, context_));
  EXPECT_FALSE(protect_public(
      suite_, signed_content(kWireFormatPrivateMessage, remove_proposal()),
      membership_key_, context_));
}

TEST_F(FramingTest, MlsMessageDecoding) {
  auto ac = signed_content(kWireFormatPublicMessage, remove_proposal());
  MlsMessage msg{kProtocolVersionMls10,
                 protect_public(suite_, ac, membership_key_, context_).value()};
  // The encoding starts with a u16 version and a u16 wire format, so byte 1 and byte 3 are their
  // low bytes.
  Bytes encoded = encode(msg);

  // Bytes after the message are left alone.
  Bytes extended = encoded;
  extended.push_back(0xee);
  auto front = decode_front<MlsMessage>(extended);
  ASSERT_TRUE(front.has_value()) << front.error();
  // The consumed count stops before the trailing 0xee.
  EXPECT_EQ(front->second, encoded.size());
  EXPECT_EQ(front->first, msg);

  struct Case {
    const char* name;
    Bytes input;
  };
  Bytes version2 = encoded;
  version2[1] = 2;
  Bytes format0 = encoded;
  format0[3] = 0;
  Bytes format6 = encoded;
  // 6 is past the five known wire formats, and 0 below is reserved.
  format6[3] = 6;
  const Case cases[] = {
      {"empty", {}},
      {"version 2", version2},
      {"wire format 0", format0},
      {"wire format 6", format6},
      {"truncated", Bytes(encoded.begin(), encoded.end() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_front<MlsMessage>(c.input).has_value());
  }
}

}  // namespace
}  // namespace mls
