// Group creation (RFC 9420 §11).
#include <memory>
#include <utility>

#include "mls/group/epoch.h"
#include "mls/group/group.h"
#include "mls/group/group_data.h"
#include "mls/group/leaf_builder.h"
#include "mls/schedule/transcript_hash.h"
#include "support/try.h"

namespace mls::group {

// Builds the epoch-0 state. There is one leaf at index 0, signed for this group id, and its HPKE
// private key is stored under that leaf's node. The context's tree hash covers that single leaf,
// and the epoch secrets come from a random joiner secret with no PSK input.
Result<GroupState> create_group(const CipherSuite& suite, ByteSpan group_id,
                                const Signer& signer, const LeafOptions& leaf,
                                const JoinConfig& config) {
  if (group_id.empty()) return error("group id must not be empty");
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair encryption, suite.generate_hpke_key_pair());
  LeafNode own = key_package_leaf(signer, leaf, encryption.public_key);
  const LeafIndex first{0};
  // The signature binds the group id and leaf index, so the index is fixed at 0 before signing.
  QUV_TRY(sign_leaf(suite, own, signer, group_id, first));

  auto d = std::make_shared<detail::GroupData>();
  d->suite = suite;
  d->config = config;
  d->tree = std::make_shared<const RatchetTree>(std::move(own));
  d->own_leaf = first;
  d->private_keys.emplace(leaf_to_node(first),
                          std::move(encryption.private_key));
  d->context.cipher_suite = suite.id();
  d->context.group_id.assign(group_id.begin(), group_id.end());
  d->context.epoch = 0;
  // The tree hash must be set before encoded_context, because that encoding is an input to
  // derive_epoch_secrets.
  d->context.tree_hash = d->tree->tree_hash();

  // A fresh random epoch: the joiner secret is random, so is everything
  // derived from it.
  QUV_ASSIGN_OR_RETURN(Secret joiner, suite.random_secret(suite.hash_size()));
  QUV_ASSIGN_OR_RETURN(
      EpochSecrets secrets,
      derive_epoch_secrets(suite, joiner, {}, detail::encoded_context(*d)));
  // install_epoch reads d->tree for the leaf count, so the tree must be set first.
  QUV_TRY(detail::install_epoch(*d, std::move(secrets)));
  // confirmed_transcript_hash is not set here, so the tag covers the default of a freshly built
  // GroupContext; the interim hash is then chained from that hash and this tag, so it must come
  // after.
  d->confirmation_tag = confirmation_tag(suite, d->secrets.confirmation_key,
                                         d->context.confirmed_transcript_hash);
  d->interim_transcript_hash = interim_transcript_hash(
      suite, d->context.confirmed_transcript_hash, d->confirmation_tag);
  return GroupState(std::move(d));
}

}  // namespace mls::group
