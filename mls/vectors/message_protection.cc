/*
 * Checks message protection for each case, with the sender fixed at leaf 1 of a two-leaf secret
 * tree. For proposal and commit content, check_case unprotects the given PublicMessage and
 * PrivateMessage. It then signs and protects the same body itself, sends it through MlsMessage
 * encoding and decoding, and unprotects it again. Each result must carry a valid signature, the
 * expected sender and the raw body. Application content is checked only as private, and protecting
 * it as public must fail. Mismatches are collected in reason; missing fields and protection errors
 * are appended with the kind and direction.
 */
#include "mls/vectors/message_protection.h"

#include "mls/crypto/cipher_suite.h"
#include "mls/framing/mls_message.h"
#include "mls/schedule/secret_tree.h"
#include "support/try.h"

namespace mls::vectors {
namespace {

// With kLeafCount, this makes leaf 1 the sender in a tree of leaves 0 and 1. is_member accepts
// only those two.
constexpr LeafIndex kSenderLeaf{1};
constexpr uint32_t kLeafCount = 2;

struct Setup {
  CipherSuite suite;
  GroupContext context;
  Bytes signature_priv;
  Bytes signature_pub;
  Secret encryption_secret;
  Secret sender_data_secret;
  Secret membership_key;

  // The tree is passed to protect and unprotect calls, and each call gets a fresh one built from
  // the encryption secret, so no message's use of a tree carries over to another.
  Result<SecretTree> fresh_tree() const {
    return SecretTree::create(suite, encryption_secret, kLeafCount);
  }
};

Result<Setup> read_setup(const nlohmann::json& c) {
  QUV_ASSIGN_OR_RETURN(uint64_t suite_id, uint_field(c, "cipher_suite"));
  if (suite_id > UINT16_MAX) return error("bad cipher suite");
  QUV_ASSIGN_OR_RETURN(CipherSuite suite,
                       CipherSuite::from_id(static_cast<uint16_t>(suite_id)));
  Setup s{suite, {}, {}, {}, {}, {}, {}};
  s.context.cipher_suite = suite.id();
  QUV_ASSIGN_OR_RETURN(s.context.group_id, hex_field(c, "group_id"));
  QUV_ASSIGN_OR_RETURN(s.context.epoch, uint_field(c, "epoch"));
  QUV_ASSIGN_OR_RETURN(s.context.tree_hash, hex_field(c, "tree_hash"));
  QUV_ASSIGN_OR_RETURN(s.context.confirmed_transcript_hash,
                       hex_field(c, "confirmed_transcript_hash"));
  QUV_ASSIGN_OR_RETURN(s.signature_priv, hex_field(c, "signature_priv"));
  QUV_ASSIGN_OR_RETURN(s.signature_pub, hex_field(c, "signature_pub"));
  QUV_ASSIGN_OR_RETURN(Bytes enc, hex_field(c, "encryption_secret"));
  QUV_ASSIGN_OR_RETURN(Bytes sds, hex_field(c, "sender_data_secret"));
  QUV_ASSIGN_OR_RETURN(Bytes mk, hex_field(c, "membership_key"));
  s.encryption_secret = Secret(std::move(enc));
  s.sender_data_secret = Secret(std::move(sds));
  s.membership_key = Secret(std::move(mk));
  return s;
}

// Application data is compared as its raw bytes and any other body as its encoding. This matches
// the raw hex in the case.
Bytes body_bytes(const FramedContent::Body& body) {
  if (const auto* app = std::get_if<ApplicationData>(&body)) return app->data;
  Writer w;
  encode_content_body(w, body);
  return w.take();
}

// Application content is taken raw. Any other kind is decoded as a proposal or, failing that name,
// as a commit, and it must use every byte.
Result<FramedContent::Body> raw_body(const nlohmann::json& c,
                                     const std::string& kind) {
  QUV_ASSIGN_OR_RETURN(Bytes raw, hex_field(c, kind));
  if (kind == "application")
    return FramedContent::Body(ApplicationData{std::move(raw)});
  Reader r(raw);
  QUV_ASSIGN_OR_RETURN(
      FramedContent::Body body,
      decode_content_body(r, kind == "proposal" ? ContentType::kProposal
                                                : ContentType::kCommit));
  QUV_TRY(r.expect_end());
  return body;
}

bool is_member(LeafIndex leaf) { return leaf.value() < kLeafCount; }

// Checks an unprotected result: signature and body.
void check_content(const Setup& s, const AuthenticatedContent& ac,
                   ByteSpan want_body, const std::string& what,
                   std::string& reason) {
  if (!verify_content_signature(s.suite, ac, s.signature_pub, s.context))
    reason += what + ": signature does not verify; ";
  if (ac.content.sender != Sender::member(kSenderLeaf))
    reason += what + ": wrong sender; ";
  expect_bytes(what + " content", body_bytes(ac.content.body), want_body,
               reason);
}

Status check_public(const Setup& s, const nlohmann::json& c,
                    const std::string& kind, const FramedContent::Body& body,
                    std::string& reason) {
  const Bytes want = body_bytes(body);
  // The given message unprotects to the raw content.
  QUV_ASSIGN_OR_RETURN(Bytes encoded, hex_field(c, kind + "_pub"));
  QUV_ASSIGN_OR_RETURN(MlsMessage msg, decode_all<MlsMessage>(encoded));
  const auto* pub = std::get_if<PublicMessage>(&msg.body);
  if (pub == nullptr) return error(kind + "_pub is not a PublicMessage");
  QUV_ASSIGN_OR_RETURN(
      AuthenticatedContent given,
      unprotect_public(s.suite, *pub, s.membership_key, s.context));
  check_content(s, given, want, kind + "_pub", reason);

  // Our own protection round-trips.
  FramedContent content{s.context.group_id,
                        s.context.epoch,
                        Sender::member(kSenderLeaf),
                        {},
                        body};
  QUV_ASSIGN_OR_RETURN(AuthenticatedContent ac,
                       sign_content(s.suite, kWireFormatPublicMessage, content,
                                    s.signature_priv, s.context));
  // When sign_content leaves a confirmation tag, it is set to a fixed 32-byte value. check_content
  // compares only signature, sender and body, so the tag's contents are never checked.
  if (ac.auth.confirmation_tag) ac.auth.confirmation_tag = Bytes(32, 0x5a);
  QUV_ASSIGN_OR_RETURN(
      PublicMessage ours,
      protect_public(s.suite, ac, s.membership_key, s.context));
  // The message goes through a full MlsMessage encode and decode, so the round trip covers the
  // wire form, not just the in-memory struct.
  MlsMessage wrapped{kProtocolVersionMls10, ours};
  QUV_ASSIGN_OR_RETURN(MlsMessage decoded,
                       decode_all<MlsMessage>(mls::encode(wrapped)));
  QUV_ASSIGN_OR_RETURN(
      AuthenticatedContent back,
      unprotect_public(s.suite, std::get<PublicMessage>(decoded.body),
                       s.membership_key, s.context));
  check_content(s, back, want, kind + " public round trip", reason);
  return {};
}

Status check_private(const Setup& s, const nlohmann::json& c,
                     const std::string& kind, const FramedContent::Body& body,
                     std::string& reason) {
  const Bytes want = body_bytes(body);
  QUV_ASSIGN_OR_RETURN(Bytes encoded, hex_field(c, kind + "_priv"));
  QUV_ASSIGN_OR_RETURN(MlsMessage msg, decode_all<MlsMessage>(encoded));
  const auto* priv = std::get_if<PrivateMessage>(&msg.body);
  if (priv == nullptr) return error(kind + "_priv is not a PrivateMessage");
  QUV_ASSIGN_OR_RETURN(SecretTree tree, s.fresh_tree());
  QUV_ASSIGN_OR_RETURN(
      AuthenticatedContent given,
      unprotect_private(s.suite, *priv, tree, s.sender_data_secret, s.context,
                        is_member));
  check_content(s, given, want, kind + "_priv", reason);

  FramedContent content{s.context.group_id,
                        s.context.epoch,
                        Sender::member(kSenderLeaf),
                        {},
                        body};
  QUV_ASSIGN_OR_RETURN(AuthenticatedContent ac,
                       sign_content(s.suite, kWireFormatPrivateMessage, content,
                                    s.signature_priv, s.context));
  if (ac.auth.confirmation_tag) ac.auth.confirmation_tag = Bytes(32, 0x5a);
  // Sender and receiver each get a fresh tree, as two separate members would.
  QUV_ASSIGN_OR_RETURN(SecretTree send_tree, s.fresh_tree());
  QUV_ASSIGN_OR_RETURN(
      PrivateMessage ours,
      protect_private(s.suite, ac, send_tree, s.sender_data_secret));
  MlsMessage wrapped{kProtocolVersionMls10, ours};
  QUV_ASSIGN_OR_RETURN(MlsMessage decoded,
                       decode_all<MlsMessage>(mls::encode(wrapped)));
  QUV_ASSIGN_OR_RETURN(SecretTree receive_tree, s.fresh_tree());
  QUV_ASSIGN_OR_RETURN(
      AuthenticatedContent back,
      unprotect_private(s.suite, std::get<PrivateMessage>(decoded.body),
                        receive_tree, s.sender_data_secret, s.context,
                        is_member));
  check_content(s, back, want, kind + " private round trip", reason);
  return {};
}

Status check_case(const nlohmann::json& c, std::string& reason) {
  QUV_ASSIGN_OR_RETURN(Setup s, read_setup(c));
  // The kinds run in this order in every case, and a missing or undecodable body returns an error
  // for the whole case.
  for (const std::string kind : {"proposal", "commit", "application"}) {
    QUV_ASSIGN_OR_RETURN(FramedContent::Body body, raw_body(c, kind));
    if (kind == "application") {
      FramedContent content{s.context.group_id,
                            s.context.epoch,
                            Sender::member(kSenderLeaf),
                            {},
                            body};
      QUV_ASSIGN_OR_RETURN(AuthenticatedContent ac,
                           sign_content(s.suite, kWireFormatPublicMessage,
                                        content, s.signature_priv, s.context));
      // Protecting application data as a PublicMessage has to fail, so a success is recorded as a
      // mismatch.
      if (protect_public(s.suite, ac, s.membership_key, s.context))
        reason += "application data was protected as a PublicMessage; ";
    } else {
      // Errors from one kind's checks are appended, not returned, so the remaining kinds still
      // run.
      Status pub = check_public(s, c, kind, body, reason);
      if (!pub) reason += kind + " public: " + pub.error() + "; ";
    }
    Status priv = check_private(s, c, kind, body, reason);
    if (!priv) reason += kind + " private: " + priv.error() + "; ";
  }
  // Only setup or body-reading errors return early; every other problem reaches the result through
  // reason.
  return {};
}

}  // namespace

// One result per case, named by its array index.
std::vector<CaseResult> verify_message_protection(const nlohmann::json& cases) {
  std::vector<CaseResult> results;
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  for (size_t i = 0; i < cases.size(); ++i)
    results.push_back(run_case(std::to_string(i), [&](std::string& reason) {
      return check_case(cases[i], reason);
    }));
  return results;
}

}  // namespace mls::vectors
