/*
 * Encodes, decodes, signs and verifies a GroupInfo. encode_content writes every field except the
 * signature, so encode, to_be_signed, sign and verify_signature all share one layout. The
 * signature therefore covers exactly the bytes that precede it on the wire.
 */
#include "mls/messages/group_info.h"

#include <string_view>

namespace mls {
namespace {

constexpr std::string_view kGroupInfoLabel = "GroupInfoTBS";

void encode_content(Writer& w, const GroupInfo& g) {
  g.group_context.encode(w);
  encode_extensions(w, g.extensions);
  w.write_opaque(g.confirmation_tag);
  // The signer's leaf index goes out as a plain 32-bit integer, and decode wraps it back into a
  // LeafIndex.
  w.write_u32(g.signer.value());
}

}  // namespace

void GroupInfo::encode(Writer& w) const {
  encode_content(w, *this);
  w.write_opaque(signature);
}

Result<GroupInfo> GroupInfo::decode(Reader& r) {
  GroupInfo g;
  QUV_ASSIGN_OR_RETURN(g.group_context, GroupContext::decode(r));
  QUV_ASSIGN_OR_RETURN(g.extensions, decode_extensions(r));
  QUV_ASSIGN_OR_RETURN(g.confirmation_tag, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(uint32_t signer, r.read_u32());
  g.signer = LeafIndex{signer};
  QUV_ASSIGN_OR_RETURN(g.signature, r.read_opaque());
  return g;
}

Bytes GroupInfo::to_be_signed() const {
  Writer w;
  encode_content(w, *this);
  return w.take();
}

// to_be_signed is computed from the current fields, so changing any field after sign leaves a
// signature that no longer verifies.
Status GroupInfo::sign(const CipherSuite& suite,
                       ByteSpan signature_private_key) {
  QUV_ASSIGN_OR_RETURN(
      signature, suite.sign_with_label(signature_private_key, kGroupInfoLabel,
                                       to_be_signed()));
  return {};
}

bool GroupInfo::verify_signature(const CipherSuite& suite,
                                 ByteSpan signer_public_key) const {
  return suite.verify_with_label(signer_public_key, kGroupInfoLabel,
                                 to_be_signed(), signature);
}

}  // namespace mls
