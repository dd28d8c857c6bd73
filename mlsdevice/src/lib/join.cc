#include "mlsdevice/src/lib/join.h"

#include <variant>

#include "mls/codec/reader.h"
#include "mls/framing/mls_message.h"
#include "mls/group/state_store.h"
#include "mls/tree/ratchet_tree.h"
#include "mlsdevice/src/lib/groups.h"
#include "support/utf8.h"

namespace mlsdevice {
namespace {

// Decodes the MLSMessage at the front of `welcome` and checks that it is a
// Welcome; the codec's text when it does not decode.
std::expected<void, std::string> check_welcome(
    std::span<const std::uint8_t> welcome) {
  mls::Reader reader(welcome);
  auto decoded = mls::MlsMessage::decode(reader);
  if (!decoded) return std::unexpected(decoded.error());
  if (!std::holds_alternative<mls::Welcome>(decoded->body)) {
    return std::unexpected("expected a welcome");
  }
  return {};
}

// Decodes the ratchet tree at the front of `tree`; the codec's text when it
// does not decode.
std::expected<void, std::string> check_ratchet_tree(
    std::span<const std::uint8_t> tree) {
  mls::Reader reader(tree);
  auto decoded = mls::RatchetTree::decode(reader);
  if (!decoded) return std::unexpected(decoded.error());
  return {};
}

}  // namespace

std::expected<std::string, std::string> join_from_welcome(
    Device& device, std::span<const std::uint8_t> welcome,
    std::span<const std::uint8_t> ratchet_tree) {
  if (auto r = check_welcome(welcome); !r) return std::unexpected(r.error());
  std::optional<mls::ByteSpan> tree;
  if (!ratchet_tree.empty()) {
    if (auto r = check_ratchet_tree(ratchet_tree); !r) {
      return std::unexpected(r.error());
    }
    tree = ratchet_tree;
  }

  auto& store = device.provider().storage;
  auto tx = store.begin_write();
  if (!tx) return std::unexpected(tx.error());
  const mls::group::KeyPackageLookup lookup = [&store](mls::ByteSpan ref) {
    return mls::group::load_key_package(store, ref);
  };
  auto staged = mls::group::stage_join(device.provider().crypto, welcome, tree,
                                       lookup, group_join_config());
  if (!staged) return std::unexpected(staged.error());
  // The KeyPackage is spent once its Welcome was read, even if the group
  // turns out to be stored already.
  if (staged->delete_key_package) {
    if (auto r = mls::group::delete_key_package(store, staged->key_package_ref);
        !r) {
      return std::unexpected(r.error());
    }
  }
  const mls::Bytes group_id = staged->state.group_id();
  auto exists = mls::group::group_exists(store, group_id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    (void)tx->commit();
    return std::unexpected("a group of this id is already stored");
  }
  if (auto r = mls::group::save_group(store, staged->state); !r) {
    return std::unexpected(r.error());
  }
  if (auto r =
          mls::group::save_join_config(store, group_id, group_join_config());
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  if (!support::is_valid_utf8(
          {reinterpret_cast<const char*>(group_id.data()), group_id.size()}))
    return std::unexpected("group id is not utf-8");
  return std::string(group_id.begin(), group_id.end());
}

}  // namespace mlsdevice
