// Proposals (RFC 9420 §12.1) and ProposalOrRef (RFC 9420 §12.4).
#ifndef MLS_MESSAGES_PROPOSAL_H_
#define MLS_MESSAGES_PROPOSAL_H_

#include <cstdint>
#include <variant>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/messages/key_package.h"
#include "mls/schedule/group_context.h"
#include "mls/schedule/psk.h"
#include "mls/tree/extension.h"
#include "mls/tree/leaf_node.h"
#include "mls/tree/registry.h"
#include "mls/tree/tree_index.h"

namespace mls {

struct Add {
  KeyPackage key_package;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Add> decode(Reader& r);
  bool operator==(const Add&) const = default;
};

struct Update {
  LeafNode leaf_node;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Update> decode(Reader& r);
  bool operator==(const Update&) const = default;
};

struct Remove {
  LeafIndex removed;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Remove> decode(Reader& r);
  bool operator==(const Remove&) const = default;
};

struct PreSharedKey {
  PreSharedKeyId psk;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<PreSharedKey> decode(Reader& r);
  bool operator==(const PreSharedKey&) const = default;
};

struct ReInit {
  Bytes group_id;
  uint16_t version = kProtocolVersionMls10;
  uint16_t cipher_suite = 0;
  ExtensionList extensions;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<ReInit> decode(Reader& r);
  bool operator==(const ReInit&) const = default;
};

// The ExternalInit proposal; named apart from the key schedule's
// external-init result.
struct ExternalInitProposal {
  Bytes kem_output;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<ExternalInitProposal> decode(Reader& r);
  bool operator==(const ExternalInitProposal&) const = default;
};

struct GroupContextExtensions {
  ExtensionList extensions;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<GroupContextExtensions> decode(Reader& r);
  bool operator==(const GroupContextExtensions&) const = default;
};

// A Proposal: its type is given by which alternative it holds.
struct Proposal {
  using Content = std::variant<Add, Update, Remove, PreSharedKey, ReInit,
                               ExternalInitProposal, GroupContextExtensions>;
  Content content;

  // The ProposalType code point of the content (kProposalAdd, ...).
  [[nodiscard]] uint16_t type() const;

  void encode(Writer& w) const;
  // Fails on truncated input and on a proposal type this library does not
  // implement (its body cannot be skipped without knowing its layout).
  [[nodiscard]] static Result<Proposal> decode(Reader& r);
  bool operator==(const Proposal&) const = default;
};

// A proposal carried in a commit by value, or by its ProposalRef.
struct ProposalOrRef {
  std::variant<Proposal, Bytes> content;

  // The proposal, or nullptr for a reference.
  const Proposal* proposal() const { return std::get_if<Proposal>(&content); }
  // The ProposalRef, or nullptr for a proposal by value.
  const Bytes* reference() const { return std::get_if<Bytes>(&content); }

  void encode(Writer& w) const;
  [[nodiscard]] static Result<ProposalOrRef> decode(Reader& r);
  bool operator==(const ProposalOrRef&) const = default;
};

}  // namespace mls

#endif  // MLS_MESSAGES_PROPOSAL_H_
