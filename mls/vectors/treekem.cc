/*
 * Checks each treekem case in three stages. It first loads every listed leaf's private keys,
 * deriving node keys from path secrets, and refuses any key whose public half differs from the
 * tree. For each given UpdatePath it merges the path into a copy of the tree, compares the tree
 * hash, and has every other keyed leaf decrypt it to the expected path and commit secrets. Last,
 * the sender builds a fresh path on another copy, and every other keyed leaf merges its re-decoded
 * form and must reach the same tree hash and commit secret.
 */
#include "mls/vectors/treekem.h"

#include <cstdint>
#include <map>
#include <string>

#include "mls/crypto/cipher_suite.h"
#include "mls/schedule/group_context.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/tree_math.h"
#include "mls/tree/treekem.h"
#include "mls/tree/update_path.h"

namespace mls::vectors {
namespace {

// Private state of one leaf: keys maps node indexes to HPKE private keys (the leaf's own node plus
// nodes from path secrets), and the signature key is used only when this leaf sends a fresh path.
struct LeafPrivate {
  NodePrivateKeys keys;
  Bytes signature_priv;
};

// Decodes a bare JSON value as hex by wrapping it so hex_field applies.
Result<Bytes> hex_value(const nlohmann::json& v) {
  nlohmann::json holder = {{"v", v}};
  return hex_field(holder, "v");
}

// The encoded provisional GroupContext for `tree`.
Bytes context_for(const CipherSuite& suite, const nlohmann::json& c,
                  const Bytes& group_id, const Bytes& cth,
                  const RatchetTree& tree) {
  // The context carries the merged tree's hash, so it must be built after the merge; a case
  // without epoch takes epoch 0.
  GroupContext gc;
  gc.cipher_suite = suite.id();
  gc.group_id = group_id;
  gc.epoch = c.value("epoch", uint64_t{0});
  gc.tree_hash = tree.tree_hash();
  gc.confirmed_transcript_hash = cth;
  return encode(gc);
}

std::string check_case(const nlohmann::json& c) {
  auto suite_id = uint_field(c, "cipher_suite");
  if (!suite_id) return suite_id.error();
  auto suite = CipherSuite::from_id(static_cast<uint16_t>(*suite_id));
  if (!suite) return suite.error();
  auto group_id = hex_field(c, "group_id");
  auto cth = hex_field(c, "confirmed_transcript_hash");
  auto tree_bytes = hex_field(c, "ratchet_tree");
  if (!group_id || !cth || !tree_bytes) return "missing case fields";
  auto tree = decode_all<RatchetTree>(*tree_bytes);
  if (!tree) return "ratchet_tree: " + tree.error();

  std::map<LeafIndex, LeafPrivate> leaves;
  for (const auto& lp : c.value("leaves_private", nlohmann::json::array())) {
    auto index = uint_field(lp, "index");
    auto enc = hex_field(lp, "encryption_priv");
    auto sig = hex_field(lp, "signature_priv");
    if (!index || !enc || !sig) return "malformed leaves_private entry";
    LeafPrivate priv;
    priv.signature_priv = *sig;
    // A leaf's own encryption key sits at its node index, which leaf_to_node gives from the leaf
    // index.
    priv.keys[leaf_to_node(LeafIndex{uint32_t(*index)})] =
        Secret(std::move(*enc));
    for (const auto& ps : lp.value("path_secrets", nlohmann::json::array())) {
      auto node = uint_field(ps, "node");
      auto secret = hex_field(ps, "path_secret");
      if (!node || !secret) return "malformed path_secrets entry";
      auto pair = node_key_pair(*suite, *secret);
      if (!pair) return pair.error();
      priv.keys[NodeIndex{uint32_t(*node)}] = std::move(pair->private_key);
    }
    // Every private key must match the public key in the tree.
    for (const auto& [node, key] : priv.keys) {
      const Bytes* pub = tree->encryption_key(node);
      auto derived = suite->hpke_public_key(key);
      if (pub == nullptr || !derived || *derived != *pub)
        return "leaf " + std::to_string(*index) +
               ": private key inconsistent with node " +
               std::to_string(node.value());
    }
    // A second entry with the same index replaces the first.
    leaves[LeafIndex{uint32_t(*index)}] = std::move(priv);
  }

  const auto& paths = c.value("update_paths", nlohmann::json::array());
  for (size_t p = 0; p < paths.size(); ++p) {
    const auto& up = paths[p];
    const std::string where = "update_paths[" + std::to_string(p) + "]";
    auto sender = uint_field(up, "sender");
    auto path_bytes = hex_field(up, "update_path");
    auto commit_secret = hex_field(up, "commit_secret");
    auto hash_after = hex_field(up, "tree_hash_after");
    if (!sender || !path_bytes || !commit_secret || !hash_after)
      return where + ": missing fields";
    const LeafIndex i{uint32_t(*sender)};
    auto path = decode_all<UpdatePath>(*path_bytes);
    if (!path) return where + ": " + path.error();

    // Merging into a copy keeps the decoded tree unchanged for each later path and for the
    // fresh-path stage.
    RatchetTree merged = *tree;
    if (auto ok = merge_update_path(merged, i, *path); !ok)
      return where + ": " + ok.error();
    std::string reason;
    if (!expect_bytes(where + " tree_hash_after", merged.tree_hash(),
                      *hash_after, reason))
      return reason;
    const Bytes context = context_for(*suite, c, *group_id, *cth, merged);

    const auto& want_secrets = up.value("path_secrets", nlohmann::json());
    for (const auto& [j, priv] : leaves) {
      // Skipped: the sender itself and leaves blank in the original tree; expected path secrets
      // are looked up by leaf index, so leaf 2 reads path_secrets[2].
      if (j == i || tree->leaf(j) == nullptr) continue;
      const std::string leaf = where + " leaf " + std::to_string(j.value());
      auto got = decrypt_update_path(*suite, merged, i, j, *path, priv.keys,
                                     context, {});
      if (!got) return leaf + ": " + got.error();
      if (j.value() >= want_secrets.size())
        return leaf + ": no expected path secret";
      auto want = hex_value(want_secrets[j.value()]);
      if (!want) return leaf + ": " + want.error();
      if (!expect_bytes(leaf + " path secret", got->path_secret, *want,
                        reason) ||
          !expect_bytes(leaf + " commit secret", got->commit_secret,
                        *commit_secret, reason))
        return reason;
    }

    // A fresh path from the same sender must reach every other leaf.
    auto sender_priv = leaves.find(i);
    // A fresh path needs the sender's signature key, so the sender must appear in leaves_private.
    if (sender_priv == leaves.end()) return where + ": sender has no keys";
    RatchetTree fresh = *tree;
    auto prepared =
        prepare_update_path(*suite, fresh, i, *tree->leaf(i),
                            sender_priv->second.signature_priv, *group_id);
    if (!prepared) return where + " new path: " + prepared.error();
    const Bytes fresh_context = context_for(*suite, c, *group_id, *cth, fresh);
    auto new_path =
        encrypt_update_path(*suite, fresh, *prepared, fresh_context, {});
    if (!new_path) return where + " new path: " + new_path.error();
    // Encoding and decoding again makes receivers process the path in the form it would arrive in,
    // not the in-memory object.
    const Bytes new_path_bytes = encode(*new_path);
    auto reread = decode_all<UpdatePath>(new_path_bytes);
    if (!reread) return where + " new path: " + reread.error();
    for (const auto& [j, priv] : leaves) {
      if (j == i || tree->leaf(j) == nullptr) continue;
      const std::string leaf =
          where + " new path, leaf " + std::to_string(j.value());
      RatchetTree theirs = *tree;
      if (auto ok = merge_update_path(theirs, i, *reread); !ok)
        return leaf + ": " + ok.error();
      // Each receiver's merged tree must match the sender's prepared tree, since decryption uses
      // the context built from the sender's tree hash.
      if (theirs.tree_hash() != fresh.tree_hash())
        return leaf + ": tree hash after merge differs";
      auto got = decrypt_update_path(*suite, theirs, i, j, *reread, priv.keys,
                                     fresh_context, {});
      if (!got) return leaf + ": " + got.error();
      if (!expect_bytes(leaf + " commit secret", got->commit_secret,
                        prepared->commit_secret, reason))
        return reason;
    }
  }
  return {};
}

}  // namespace

std::vector<CaseResult> verify_treekem(const nlohmann::json& cases) {
  return verify_each(cases, check_case);
}

}  // namespace mls::vectors
