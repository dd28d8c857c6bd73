#include "mlsdevice/src/lib/join.h"

#include <variant>

#include "mls/codec/reader.h"
#include "mls/framing/mls_message.h"
#include "mls/group/state_store.h"
#include "mls/tree/ratchet_tree.h"
#include "mlsdevice/src/lib/groups.h"
#include "support/try.h"
#include "support/utf8.h"

namespace mlsdevice {
namespace {

// Decodes the MLSMessage at the front of `welcome` and checks that it is a
// Welcome; the codec's text when it does not decode.
std::expected<void, std::string> check_welcome(
    std::span<const std::uint8_t> welcome) {
  mls::Reader reader(welcome);
  const auto decoded = mls::MlsMessage::decode(reader);
  QUV_TRY(decoded);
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
  QUV_TRY(mls::RatchetTree::decode(reader));
  return {};
}

}  // namespace

std::expected<std::string, std::string> join_from_welcome(
    Device& device, std::span<const std::uint8_t> welcome,
    std::span<const std::uint8_t> ratchet_tree) {
  QUV_TRY(check_welcome(welcome));
  std::optional<mls::ByteSpan> tree;
  if (!ratchet_tree.empty()) {
    QUV_TRY(check_ratchet_tree(ratchet_tree));
    tree = ratchet_tree;
  }

  auto& store = device.provider().storage;
  QUV_ASSIGN_OR_RETURN(mls::storage::Transaction tx, store.begin_write());
  const mls::group::KeyPackageLookup lookup = [&store](mls::ByteSpan ref) {
    return mls::group::load_key_package(store, ref);
  };
  QUV_ASSIGN_OR_RETURN(
      const mls::group::StagedJoin staged,
      mls::group::stage_join(device.provider().crypto, welcome, tree, lookup,
                             group_join_config()));
  // The KeyPackage is spent once its Welcome was read, even if the group
  // turns out to be stored already.
  if (staged.delete_key_package) {
    QUV_TRY(mls::group::delete_key_package(store, staged.key_package_ref));
  }
  const mls::Bytes group_id = staged.state.group_id();
  QUV_ASSIGN_OR_RETURN(const bool exists,
                       mls::group::group_exists(store, group_id));
  if (exists) {
    (void)tx.commit();
    return std::unexpected("a group of this id is already stored");
  }
  QUV_TRY(mls::group::save_group(store, staged.state));
  QUV_TRY(mls::group::save_join_config(store, group_id, group_join_config()));
  QUV_TRY(tx.commit());
  if (!support::is_valid_utf8(
          {reinterpret_cast<const char*>(group_id.data()), group_id.size()}))
    return std::unexpected("group id is not utf-8");
  return std::string(group_id.begin(), group_id.end());
}

}  // namespace mlsdevice
