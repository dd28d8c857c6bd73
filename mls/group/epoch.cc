#include "mls/group/epoch.h"

#include <utility>

#include "support/try.h"

namespace mls::group::detail {

Status install_epoch(GroupData& d, EpochSecrets s) {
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

Bytes encoded_context(const GroupData& d) { return encode(d.context); }

const Secret* private_key(const GroupData& d, uint32_t node) {
  auto it = d.private_keys.find(node);
  return it == d.private_keys.end() ? nullptr : &it->second;
}

}  // namespace mls::group::detail
