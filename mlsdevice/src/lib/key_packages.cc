#include "mlsdevice/src/lib/key_packages.h"

#include "mls/group/state_store.h"
#include "mlsdevice/src/lib/groups.h"

namespace mlsdevice {

std::expected<std::vector<std::uint8_t>, std::string> new_key_package(
    Device& device) {
  auto bundle = mls::group::build_key_package(
      device.provider().crypto, device_signer(device),
      mls::group::default_leaf_options(now_seconds()));
  if (!bundle) return std::unexpected(bundle.error());
  auto& store = device.provider().storage;
  auto tx = store.begin_write();
  if (!tx) return std::unexpected(tx.error());
  if (auto r = mls::group::save_key_package(store, *bundle); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::move(bundle->key_package);
}

std::expected<std::vector<std::uint8_t>, std::string> export_ratchet_tree(
    Device& device, const std::string& group_id) {
  auto tx = begin_group_operation(device, group_id);
  if (!tx) return std::unexpected(tx.error());
  auto state = load_group(device, group_id);
  if (!state) return std::unexpected(state.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return mls::group::export_ratchet_tree(*state);
}

}  // namespace mlsdevice
