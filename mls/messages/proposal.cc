/*
 * Encodes and decodes the proposal bodies and the two wrappers around them. Proposal writes a u16
 * type taken from the variant's index and then the body; decoding reads that type and dispatches
 * to the body's own decoder through wrap, which places the result in the variant. ProposalOrRef
 * adds a one-byte kind before either a proposal by value or an opaque reference. Every decoder
 * returns the first failed read's error at once, leaving the reader part-way through the input.
 */
#include "mls/messages/proposal.h"

#include <utility>

namespace mls {
namespace {

constexpr uint8_t kByValue = 1;
constexpr uint8_t kByReference = 2;

// One helper for all seven proposal types: decode the body, then lift it into Proposal::Content.
template <typename T>
Result<Proposal> wrap(Reader& r) {
  QUV_ASSIGN_OR_RETURN(T body, T::decode(r));
  return Proposal{Proposal::Content(std::move(body))};
}

}  // namespace

void Add::encode(Writer& w) const { key_package.encode(w); }
Result<Add> Add::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(KeyPackage kp, KeyPackage::decode(r));
  return Add{std::move(kp)};
}

void Update::encode(Writer& w) const { leaf_node.encode(w); }
Result<Update> Update::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(LeafNode leaf, LeafNode::decode(r));
  return Update{std::move(leaf)};
}

// The removed member travels as its u32 leaf index.
void Remove::encode(Writer& w) const { w.write_u32(removed.value()); }
Result<Remove> Remove::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(uint32_t removed, r.read_u32());
  return Remove{LeafIndex{removed}};
}

void PreSharedKey::encode(Writer& w) const { psk.encode(w); }
Result<PreSharedKey> PreSharedKey::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(PreSharedKeyId id, PreSharedKeyId::decode(r));
  return PreSharedKey{std::move(id)};
}

// Fields go out in this order and decode reads them back in the same order; the two must change
// together.
void ReInit::encode(Writer& w) const {
  w.write_opaque(group_id);
  w.write_u16(version);
  w.write_u16(cipher_suite);
  encode_extensions(w, extensions);
}
Result<ReInit> ReInit::decode(Reader& r) {
  ReInit p;
  QUV_ASSIGN_OR_RETURN(p.group_id, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(p.version, r.read_u16());
  QUV_ASSIGN_OR_RETURN(p.cipher_suite, r.read_u16());
  QUV_ASSIGN_OR_RETURN(p.extensions, decode_extensions(r));
  return p;
}

void ExternalInitProposal::encode(Writer& w) const {
  w.write_opaque(kem_output);
}
Result<ExternalInitProposal> ExternalInitProposal::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(Bytes kem_output, r.read_opaque());
  return ExternalInitProposal{std::move(kem_output)};
}

void GroupContextExtensions::encode(Writer& w) const {
  encode_extensions(w, extensions);
}
Result<GroupContextExtensions> GroupContextExtensions::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(ExtensionList extensions, decode_extensions(r));
  return GroupContextExtensions{std::move(extensions)};
}

// With Add at index 0 and kProposalAdd equal to 1, Remove at index 2 gives 2 + 1 = 3; reordering
// the variant's alternatives would change the code points on the wire.
uint16_t Proposal::type() const {
  // The alternatives are declared in code-point order, add (1) first.
  return static_cast<uint16_t>(content.index() + kProposalAdd);
}

void Proposal::encode(Writer& w) const {
  w.write_u16(type());
  std::visit([&](const auto& body) { body.encode(w); }, content);
}

// An unknown type fails rather than being skipped, because nothing on the wire gives the body's
// length.
Result<Proposal> Proposal::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(uint16_t type, r.read_u16());
  switch (type) {
    case kProposalAdd:
      return wrap<Add>(r);
    case kProposalUpdate:
      return wrap<Update>(r);
    case kProposalRemove:
      return wrap<Remove>(r);
    case kProposalPsk:
      return wrap<PreSharedKey>(r);
    case kProposalReinit:
      return wrap<ReInit>(r);
    case kProposalExternalInit:
      return wrap<ExternalInitProposal>(r);
    case kProposalGroupContextExtensions:
      return wrap<GroupContextExtensions>(r);
    default:
      return error("proposal: unsupported proposal type");
  }
}

void ProposalOrRef::encode(Writer& w) const {
  // Content holds one of two alternatives, so when it is not a proposal, reference() is non-null
  // here.
  if (const Proposal* p = proposal()) {
    w.write_u8(kByValue);
    p->encode(w);
  } else {
    w.write_u8(kByReference);
    w.write_opaque(*reference());
  }
}

Result<ProposalOrRef> ProposalOrRef::decode(Reader& r) {
  QUV_ASSIGN_OR_RETURN(uint8_t kind, r.read_u8());
  if (kind == kByValue) {
    QUV_ASSIGN_OR_RETURN(Proposal p, Proposal::decode(r));
    return ProposalOrRef{std::move(p)};
  }
  if (kind == kByReference) {
    QUV_ASSIGN_OR_RETURN(Bytes ref, r.read_opaque());
    return ProposalOrRef{std::move(ref)};
  }
  return error("proposal or ref: unknown type");
}

}  // namespace mls
