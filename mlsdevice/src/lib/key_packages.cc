/*
 * Creates KeyPackages for the device and exports a stored group's ratchet tree. Both functions
 * write through a storage transaction and commit it before any bytes are returned.
 */
#include "mlsdevice/src/lib/key_packages.h"

#include "mls/group/state_store.h"
#include "mlsdevice/src/lib/groups.h"
#include "support/try.h"

namespace mlsdevice {

std::expected<std::vector<std::uint8_t>, std::string> new_key_package(
    Device& device) {
  QUV_ASSIGN_OR_RETURN(auto bundle,
                       mls::group::build_key_package(
                           device.provider().crypto, device_signer(device),
                           mls::group::default_leaf_options(now_seconds())));
  auto& store = device.provider().storage;
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx, store.begin_write());
  QUV_TRY(mls::group::save_key_package(store, bundle));
  // The KeyPackage bytes are returned only after the bundle with its private keys is committed, so
  // a KeyPackage handed out always has its keys stored.
  QUV_TRY(tx.commit());
  return std::move(bundle.key_package);
}

std::expected<std::vector<std::uint8_t>, std::string> export_ratchet_tree(
    Device& device, const std::string& group_id) {
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx,
                       begin_group_operation(device, group_id));
  QUV_ASSIGN_OR_RETURN(const mls::group::GroupState state,
                       load_group(device, group_id));
  // The transaction is committed rather than dropped because the load writes rows too; the tree is
  // encoded only after that.
  QUV_TRY(tx.commit());
  return mls::group::export_ratchet_tree(state);
}

}  // namespace mlsdevice
