/*
 * Encodes, decodes, signs and verifies leaf nodes. encode_content writes every field up to the
 * signature. encode appends the signature to it, while to_be_signed appends the group binding for
 * leaves that do not come from a KeyPackage. Signing and verifying both use those to_be_signed
 * bytes under the LeafNodeTBS label. The field after the source byte depends on the source: a
 * lifetime for a KeyPackage, nothing for an update, a parent hash for a commit.
 */
#include "mls/tree/leaf_node.h"

namespace mls {
namespace {

constexpr std::string_view kLeafNodeLabel = "LeafNodeTBS";

// Everything of a LeafNode up to its signature, shared by LeafNode and
// LeafNodeTBS.
void encode_content(Writer& w, const LeafNode& n) {
  w.write_opaque(n.encryption_key);
  w.write_opaque(n.signature_key);
  n.credential.encode(w);
  n.capabilities.encode(w);
  // The source byte selects the variant written next. decode reads the same byte and rejects any
  // value other than the three sources.
  w.write_u8(static_cast<uint8_t>(n.source));
  switch (n.source) {
    case LeafNodeSource::kKeyPackage:
      n.lifetime.encode(w);
      break;
    case LeafNodeSource::kUpdate:
      break;
    case LeafNodeSource::kCommit:
      w.write_opaque(n.parent_hash);
      break;
  }
  encode_extensions(w, n.extensions);
}

}  // namespace

void Lifetime::encode(Writer& w) const {
  w.write_u64(not_before);
  w.write_u64(not_after);
}

Result<Lifetime> Lifetime::decode(Reader& r) {
  Lifetime l;
  QUV_ASSIGN_OR_RETURN(l.not_before, r.read_u64());
  QUV_ASSIGN_OR_RETURN(l.not_after, r.read_u64());
  return l;
}

void LeafNode::encode(Writer& w) const {
  encode_content(w, *this);
  w.write_opaque(signature);
}

Result<LeafNode> LeafNode::decode(Reader& r) {
  LeafNode n;
  QUV_ASSIGN_OR_RETURN(n.encryption_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(n.signature_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(n.credential, Credential::decode(r));
  QUV_ASSIGN_OR_RETURN(n.capabilities, Capabilities::decode(r));
  QUV_ASSIGN_OR_RETURN(uint8_t source, r.read_u8());
  switch (source) {
    case static_cast<uint8_t>(LeafNodeSource::kKeyPackage): {
      n.source = LeafNodeSource::kKeyPackage;
      QUV_ASSIGN_OR_RETURN(n.lifetime, Lifetime::decode(r));
      break;
    }
    case static_cast<uint8_t>(LeafNodeSource::kUpdate):
      n.source = LeafNodeSource::kUpdate;
      break;
    case static_cast<uint8_t>(LeafNodeSource::kCommit): {
      n.source = LeafNodeSource::kCommit;
      QUV_ASSIGN_OR_RETURN(n.parent_hash, r.read_opaque());
      break;
    }
    default:
      return error("leaf node: unknown leaf_node_source");
  }
  QUV_ASSIGN_OR_RETURN(n.extensions, decode_extensions(r));
  QUV_ASSIGN_OR_RETURN(n.signature, r.read_opaque());
  return n;
}

Bytes LeafNode::to_be_signed(ByteSpan group_id, LeafIndex leaf_index) const {
  Writer w;
  encode_content(w, *this);
  // KeyPackage leaves are signed without any group binding. Update and commit leaves append the
  // group id and their u32 leaf index, so a signature made for one group or index does not verify
  // for another.
  if (source != LeafNodeSource::kKeyPackage) {
    w.write_opaque(group_id);
    w.write_u32(leaf_index.value());
  }
  return w.take();
}

Status LeafNode::sign(const CipherSuite& suite, ByteSpan signature_private_key,
                      ByteSpan group_id, LeafIndex leaf_index) {
  QUV_ASSIGN_OR_RETURN(
      signature, suite.sign_with_label(signature_private_key, kLeafNodeLabel,
                                       to_be_signed(group_id, leaf_index)));
  return {};
}

bool LeafNode::verify_signature(const CipherSuite& suite, ByteSpan group_id,
                                LeafIndex leaf_index) const {
  return suite.verify_with_label(signature_key, kLeafNodeLabel,
                                 to_be_signed(group_id, leaf_index), signature);
}

}  // namespace mls
