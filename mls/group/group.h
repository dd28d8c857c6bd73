// The MLS group engine (RFC 9420): a group is a value, and each operation
// takes a state and returns the next state together with what it produced.
//
// Nothing here touches storage. The caller loads a state, runs one
// operation, stores the state it got back (state_store.h) and only then
// hands out the operation's bytes; so a sending generation that was used
// is never used again, and a commit is never half-applied.
//
// Every message in or out is the TLS encoding of an MLSMessage, except that
// key packages and ratchet trees travel bare, the way the device layer
// exchanges them. Inputs are read from the front: bytes after the first
// structure are ignored.
//
// Cipher suite 0x0001 only. Errors are lower-case texts.
#ifndef QUV_MLS_GROUP_GROUP_H_
#define QUV_MLS_GROUP_GROUP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/group/join_config.h"
#include "mls/tree/tree_index.h"

namespace mls::group {

namespace detail {
struct GroupData;
struct StagedCommitData;
}  // namespace detail

// Who we are in a group: a basic credential and an Ed25519 key pair. The
// private key is borrowed per operation; the state never keeps it.
struct Signer {
  Bytes identity;        // basic credential content
  ByteSpan private_key;  // 32-byte Ed25519 seed
  Bytes public_key;      // 32-byte Ed25519 public key
};

// The leaf settings of a new group or key package. The lifetime is in
// seconds since the Unix epoch.
struct LeafOptions {
  uint64_t not_before = 0;
  uint64_t not_after = 0;
  std::vector<uint16_t> versions = {1};
  std::vector<uint16_t> cipher_suites = {0x0001, 0x0002, 0x0003, 0x004D};
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials = {1};
};

// The leaf options the device uses, with the lifetime now-3600 s to
// now+84 days.
LeafOptions default_leaf_options(uint64_t now_seconds);

// A KeyPackage with its private parts, as stored under its reference.
struct KeyPackageBundle {
  Bytes key_package;  // bare TLS-encoded KeyPackage
  Bytes ref;          // its KeyPackageRef
  Secret init_private_key;
  Secret encryption_private_key;
  bool last_resort = false;
};

// Makes a KeyPackage with fresh init and encryption key pairs, signed with
// `signer`. Fails when the random source or signing fails.
[[nodiscard]] Result<KeyPackageBundle> build_key_package(
    const CipherSuite& suite, const Signer& signer, const LeafOptions& options);

struct ValidKeyPackage;

[[nodiscard]] Result<ValidKeyPackage> validate_key_package(
    const CipherSuite& suite, ByteSpan bytes, uint64_t now_seconds);

// A KeyPackage that passed the checks of RFC 9420 §10.1.
struct ValidKeyPackage {
  Bytes key_package;  // exactly the encoding that was validated
  Bytes ref;
  Bytes init_key;
  Bytes encryption_key;
  Bytes signature_key;
  Bytes identity;

  // Whether `key_package` is still the very encoding whose signatures
  // validate_key_package verified (a value built or changed otherwise is
  // not): add_members then skips verifying them again.
  bool signatures_verified(const CipherSuite& suite) const;

 private:
  friend Result<ValidKeyPackage> validate_key_package(const CipherSuite&,
                                                      ByteSpan, uint64_t);
  // The KeyPackageRef of the encoding validated; empty when none was.
  Bytes verified_ref_;
};

// Decodes a bare KeyPackage from the front of `bytes` and validates it:
// version, suite, both signatures, leaf source key_package, lifetime against
// `now_seconds`, init key distinct from the encryption key, capabilities
// covering its own extensions and credential. (Declared above.)

// validate_key_package for each of `key_packages`, on worker threads for a
// large batch; the results are in the order given. Fails with the error of
// the first key package (in that order) that does not validate.
[[nodiscard]] Result<std::vector<ValidKeyPackage>> validate_key_packages(
    const CipherSuite& suite, std::span<const Bytes> key_packages,
    uint64_t now_seconds);

// One occupied leaf of the tree.
struct Member {
  LeafIndex leaf_index;
  uint16_t credential_type = 1;
  Bytes identity;
  Bytes encryption_key;
  Bytes signature_key;
};

// The value of one group as this member sees it. Cheap to copy: the data is
// shared and never changed in place.
class GroupState {
 public:
  GroupState() = default;
  explicit GroupState(std::shared_ptr<const detail::GroupData> data)
      : data_(std::move(data)) {}

  bool valid() const { return data_ != nullptr; }
  const Bytes& group_id() const;
  uint64_t epoch() const;
  LeafIndex own_leaf() const;
  // False once a commit removed us: nothing can be sent any more.
  bool active() const;
  const JoinConfig& config() const;
  Bytes epoch_authenticator() const;
  Bytes tree_hash() const;
  // The exporter of RFC 9420 §8.5.
  [[nodiscard]] Result<Secret> export_secret(std::string_view label,
                                             ByteSpan context,
                                             size_t length) const;
  bool has_pending_commit() const;
  size_t queued_proposal_count() const;

  const detail::GroupData& data() const { return *data_; }

 private:
  std::shared_ptr<const detail::GroupData> data_;
};

// The same state with other join settings (the sender-ratchet window and
// padding apply from the next message on).
GroupState with_config(const GroupState& state, const JoinConfig& config);

// Creates a group at epoch 0 whose only member is `signer`.
[[nodiscard]] Result<GroupState> create_group(const CipherSuite& suite,
                                              ByteSpan group_id,
                                              const Signer& signer,
                                              const LeafOptions& leaf,
                                              const JoinConfig& config);

// The members in leaf order, a blank leaf as std::nullopt (none for a state
// loaded without its tree).
std::vector<std::optional<Member>> members(const GroupState& state);

// A sealed application message and the state whose sending ratchet has
// moved past the generation used.
struct Sealed {
  GroupState next;
  Bytes message;
};

// Encrypts an application message as a PrivateMessage of the current epoch,
// padded per the config. Refused while proposals are queued, while a commit
// of ours is pending, and once we are no longer a member.
[[nodiscard]] Result<Sealed> seal_application(const GroupState& state,
                                              const Signer& signer,
                                              ByteSpan plaintext,
                                              ByteSpan authenticated_data = {});

// A commit that was checked and can be merged into the state it was staged
// against.
class StagedCommit {
 public:
  explicit StagedCommit(std::shared_ptr<const detail::StagedCommitData> d)
      : data_(std::move(d)) {}
  const detail::StagedCommitData& data() const { return *data_; }
  // Whether merging removes us from the group.
  bool removes_us() const;

 private:
  std::shared_ptr<const detail::StagedCommitData> data_;
};

enum class ContentKind { kApplication, kProposal, kCommit };

// Looks up an external PSK by its id; nullopt when unknown.
using PskLookup = std::function<std::optional<Secret>(ByteSpan psk_id)>;

struct Processed {
  GroupState next;  // receiving ratchet advanced, proposal queued
  ContentKind kind = ContentKind::kApplication;
  Bytes application_data;
  Bytes authenticated_data;
  // The sender's leaf, or nullopt for an external sender.
  std::optional<LeafIndex> sender_leaf;
  std::optional<StagedCommit> commit;  // set for kCommit
};

// Processes a PublicMessage or PrivateMessage of this group and epoch:
// application data is returned, a proposal is checked and queued, a commit
// is checked (RFC 9420 §12.2, §12.4.2) and staged, not applied.
[[nodiscard]] Result<Processed> process_message(const GroupState& state,
                                                ByteSpan message,
                                                const PskLookup& psks = {});

// Applies a staged commit: the next epoch. `state` must be the state that
// process_message returned with it.
[[nodiscard]] Result<GroupState> merge_staged_commit(
    const GroupState& state, const StagedCommit& commit);

// A commit of ours, pending in `next` until merge_pending_commit.
struct CommitOutput {
  GroupState next;
  Bytes commit;                     // MLSMessage
  std::optional<Bytes> welcome;     // MLSMessage, when members were added
  std::optional<Bytes> group_info;  // MLSMessage of the new epoch
};

// Commits the addition of validated KeyPackages, with an UpdatePath when
// `force_path` (otherwise only when the proposals need one). Refused with a
// pending commit or when inactive.
[[nodiscard]] Result<CommitOutput> add_members(
    const GroupState& state, const Signer& signer,
    std::span<const ValidKeyPackage> key_packages, bool force_path = true);

// Commits the removal of the members at `leaves`, with an UpdatePath.
[[nodiscard]] Result<CommitOutput> remove_members(
    const GroupState& state, const Signer& signer,
    std::span<const LeafIndex> leaves);

// An empty commit with an UpdatePath: refreshes our leaf and path.
[[nodiscard]] Result<CommitOutput> self_update(const GroupState& state,
                                               const Signer& signer);

// A proposal of ours, sent as the config's outgoing handshake wire format
// and queued in `next` so that our next commit covers it.
struct Proposed {
  GroupState next;
  Bytes message;  // MLSMessage
};

// Proposes the removal of the member at `leaf`.
[[nodiscard]] Result<Proposed> propose_remove(const GroupState& state,
                                              const Signer& signer,
                                              LeafIndex leaf);

// Commits one PreSharedKey proposal for each of `epochs`: the resumption PSK
// (usage application) of this group at that epoch, which must be the current
// one or one the state kept (JoinConfig::resumption_psks). With an
// UpdatePath. Fails for an epoch whose PSK is not held.
[[nodiscard]] Result<CommitOutput> commit_resumption_psks(
    const GroupState& state, const Signer& signer,
    std::span<const uint64_t> epochs);

// Commits every queued proposal (by reference), with an UpdatePath.
[[nodiscard]] Result<CommitOutput> commit_queued(const GroupState& state,
                                                 const Signer& signer);

// Applies our pending commit; fails when there is none.
[[nodiscard]] Result<GroupState> merge_pending_commit(const GroupState& state);

// A Welcome read and checked, ready to become a group.
struct StagedJoin {
  GroupState state;
  Bytes key_package_ref;  // the KeyPackage the secrets were encrypted to
  bool delete_key_package = true;  // false for a last-resort KeyPackage
};

// Finds our KeyPackage bundle by reference; nullopt when we hold none.
using KeyPackageLookup =
    std::function<Result<std::optional<KeyPackageBundle>>(ByteSpan ref)>;

// Reads a Welcome (an MLSMessage) meant for one of our KeyPackages,
// decrypts its secrets, and checks the GroupInfo signature, the tree
// (RFC 9420 §12.4.3.1, §13), its hash and the confirmation tag. The tree
// comes from the ratchet_tree extension or from `ratchet_tree` (bare, as
// export_ratchet_tree gives it).
[[nodiscard]] Result<StagedJoin> stage_join(
    const CipherSuite& suite, ByteSpan welcome,
    std::optional<ByteSpan> ratchet_tree, const KeyPackageLookup& key_packages,
    const JoinConfig& config, const PskLookup& psks = {});

// The signed GroupInfo of the current epoch as an MLSMessage, with or
// without the ratchet_tree extension.
[[nodiscard]] Result<Bytes> export_group_info(const GroupState& state,
                                              const Signer& signer,
                                              bool with_ratchet_tree);

// The ratchet tree, bare: the optional<Node> vector of the ratchet_tree
// extension (empty for a state loaded without its tree).
Bytes export_ratchet_tree(const GroupState& state);

}  // namespace mls::group

#endif  // QUV_MLS_GROUP_GROUP_H_
