// Code points of the MLS registries (RFC 9420 §17) that the tree and message
// layers use.
#ifndef MLS_TREE_REGISTRY_H_
#define MLS_TREE_REGISTRY_H_

#include <cstdint>

namespace mls {

// ExtensionType (RFC 9420 §17.3).
inline constexpr uint16_t kExtensionApplicationId = 0x0001;
inline constexpr uint16_t kExtensionRatchetTree = 0x0002;
inline constexpr uint16_t kExtensionRequiredCapabilities = 0x0003;
inline constexpr uint16_t kExtensionExternalPub = 0x0004;
inline constexpr uint16_t kExtensionExternalSenders = 0x0005;

// ProposalType (RFC 9420 §17.4).
inline constexpr uint16_t kProposalAdd = 0x0001;
inline constexpr uint16_t kProposalUpdate = 0x0002;
inline constexpr uint16_t kProposalRemove = 0x0003;
inline constexpr uint16_t kProposalPsk = 0x0004;
inline constexpr uint16_t kProposalReinit = 0x0005;
inline constexpr uint16_t kProposalExternalInit = 0x0006;
inline constexpr uint16_t kProposalGroupContextExtensions = 0x0007;

// CredentialType (RFC 9420 §17.5).
inline constexpr uint16_t kCredentialBasic = 0x0001;
inline constexpr uint16_t kCredentialX509 = 0x0002;

// True for the extension types every client supports without listing them in
// its capabilities (RFC 9420 §7.2).
[[nodiscard]] constexpr bool is_default_extension(uint16_t type) {
  return type >= kExtensionApplicationId && type <= kExtensionExternalSenders;
}

// True for the proposal types every client supports without listing them
// (RFC 9420 §7.2).
[[nodiscard]] constexpr bool is_default_proposal(uint16_t type) {
  return type >= kProposalAdd && type <= kProposalGroupContextExtensions;
}

}  // namespace mls

#endif  // MLS_TREE_REGISTRY_H_
