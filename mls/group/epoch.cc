/*
 * Turns a new epoch's secrets into the kept secrets and secret tree of a GroupData, and keeps a
 * window of earlier resumption PSKs by epoch. install_epoch runs once the new context and tree are
 * in place. carry_resumption_psks moves the window from one epoch's state to the next, adding the
 * outgoing epoch's own PSK. resumption_psk answers lookups from the current secret or that window.
 */
#include "mls/group/epoch.h"

#include <utility>

#include "support/try.h"

namespace mls::group::detail {

Status install_epoch(GroupData& d, EpochSecrets s) {
  // The leaf count comes from d.tree, so d.tree must be non-null and already the new epoch's tree.
  QUV_ASSIGN_OR_RETURN(
      d.secret_tree,
      SecretTree::create(d.suite, std::move(s.encryption_secret),
                         d.tree->leaf_count(), ratchet_config(d.config)));
  d.secrets.sender_data_secret = std::move(s.sender_data_secret);
  d.secrets.exporter_secret = std::move(s.exporter_secret);
  d.secrets.external_secret = std::move(s.external_secret);
  d.secrets.confirmation_key = std::move(s.confirmation_key);
  d.secrets.membership_key = std::move(s.membership_key);
  d.secrets.resumption_psk = std::move(s.resumption_psk);
  d.secrets.epoch_authenticator = std::move(s.epoch_authenticator);
  d.secrets.init_secret = std::move(s.init_secret);
  return {};
}

// The map is ordered by epoch, so begin() is the oldest: limit 2 over {3,4,5} erases 3.
void trim_resumption_psks(std::map<uint64_t, Secret>& psks, uint32_t limit) {
  while (psks.size() > limit) psks.erase(psks.begin());
}

void carry_resumption_psks(const GroupData& d, GroupData& next) {
  next.resumption_psks.clear();
  const uint32_t limit = next.config.resumption_psks;
  // A limit of zero keeps nothing, not even d's own PSK.
  if (limit == 0) return;
  // Only the newest `limit` matter: copy no more than those.
  auto first = d.resumption_psks.end();
  // Steps back limit-1 entries so that d's current PSK fits. For limit 3 over {1,2,3,4}, first
  // stops at 3 and copies {3,4}; adding epoch 5 gives {3,4,5}.
  for (uint32_t n = 1; n < limit && first != d.resumption_psks.begin(); ++n)
    --first;
  next.resumption_psks.insert(first, d.resumption_psks.end());
  // insert_or_assign lets d's current secret replace any entry already stored under the same
  // epoch.
  next.resumption_psks.insert_or_assign(d.context.epoch,
                                        d.secrets.resumption_psk);
  trim_resumption_psks(next.resumption_psks, limit);
}

const Secret* resumption_psk(const GroupData& d, const PreSharedKeyId& id) {
  if (id.psk_type != PskType::kResumption ||
      id.usage != ResumptionPskUsage::kApplication ||
      id.psk_group_id != d.context.group_id)
    return nullptr;
  // The current epoch is served from secrets, since the map holds only earlier epochs.
  if (id.psk_epoch == d.context.epoch) return &d.secrets.resumption_psk;
  auto it = d.resumption_psks.find(id.psk_epoch);
  return it == d.resumption_psks.end() ? nullptr : &it->second;
}

Bytes encoded_context(const GroupData& d) { return encode(d.context); }

const Secret* private_key(const GroupData& d, NodeIndex node) {
  auto it = d.private_keys.find(node);
  return it == d.private_keys.end() ? nullptr : &it->second;
}

}  // namespace mls::group::detail
