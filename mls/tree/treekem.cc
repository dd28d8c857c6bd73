/*
 * Implements TreeKEM update paths. A committer draws a random leaf secret and chains path secrets
 * up its filtered direct path with DeriveSecret "path", turning each secret into a node key pair.
 * It then computes parent hashes from the top down and writes the public part into the tree before
 * any encryption. A receiver checks and merges the same public part through the shared path_hashes
 * and apply_path, so both sides reach the same tree. It then decrypts the one secret at its common
 * ancestor with the sender and derives the keys above it, checking each against the path. The
 * remaining functions keep a member's private key map in step with the tree after a commit.
 */
#include "mls/tree/treekem.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "mls/crypto/parallel.h"
#include "mls/tree/parent_hash.h"
#include "mls/tree/tree_math.h"

namespace mls {
namespace {

// The HPKE label for path secrets; encrypt_update_path and decrypt_update_path must pass the same
// one.
constexpr std::string_view kUpdatePathLabel = "UpdatePathNode";

// The parent_hash field of each step's node after a merge, and the parent
// hash the leaf must carry. Needs only the new public keys: the copath
// children's subtrees are not touched by a path.
struct PathHashes {
  std::vector<Bytes> node_parent_hashes;  // per step
  Bytes leaf_parent_hash;
};

// Walks the steps from the top down. Each node's parent_hash is the hash of the node above it,
// which is empty for the topmost node. With two steps, step 1 gets an empty hash, and H(key1, "",
// hash of copath 1) goes to step 0. Then H(key0, that, hash of copath 0) becomes the leaf's parent
// hash. With no steps the leaf hash is empty.
PathHashes path_hashes(const RatchetTree& tree,
                       const std::vector<PathStep>& steps,
                       const std::vector<const Bytes*>& public_keys) {
  PathHashes out;
  out.node_parent_hashes.resize(steps.size());
  Bytes above;
  // The post-decrement loop counts from size-1 down to 0 and does nothing for an empty vector.
  for (size_t i = steps.size(); i-- > 0;) {
    out.node_parent_hashes[i] = above;
    ParentNode p{*public_keys[i], above, {}};
    // The copath child's tree hash can be read before the merge because a path never changes the
    // copath subtrees. The unmerged list is empty, as in a freshly written node.
    above = parent_hash_input_hash(p, tree.node_hash(steps[i].copath_child));
  }
  out.leaf_parent_hash = std::move(above);
  return out;
}

// Blanks the whole direct path first, so nodes left out of the filtered path end up blank. It then
// writes each filtered node and finally the leaf.
void apply_path(RatchetTree& tree, LeafIndex leaf_index,
                const std::vector<PathStep>& steps,
                const std::vector<const Bytes*>& public_keys,
                const PathHashes& hashes, LeafNode leaf) {
  tree.blank_direct_path(leaf_index);
  for (size_t i = 0; i < steps.size(); ++i) {
    tree.set_parent(
        steps[i].node,
        ParentNode{*public_keys[i], hashes.node_parent_hashes[i], {}});
  }
  tree.set_leaf(leaf_index, std::move(leaf));
}

// Derives keys for steps[from..] starting with `secret` at steps[from],
// checking each against `public_key(i)`; fills `out` and its commit secret.
template <typename KeyOf>
Status derive_up(const CipherSuite& suite, const std::vector<PathStep>& steps,
                 size_t from, Secret secret, KeyOf public_key,
                 PathSecrets& out) {
  // Each step derives the key pair from the current secret, rejects a missing or differing public
  // key, and then advances the secret with "path". The secret left after the last step is the
  // commit secret, matching prepare_update_path's chain.
  for (size_t i = from; i < steps.size(); ++i) {
    QUV_ASSIGN_OR_RETURN(HpkeKeyPair pair, node_key_pair(suite, secret));
    const Bytes* expected = public_key(i);
    if (expected == nullptr || pair.public_key != *expected)
      return error("update path: derived public key does not match");
    out.private_keys[steps[i].node] = std::move(pair.private_key);
    QUV_ASSIGN_OR_RETURN(secret, suite.derive_secret(secret, "path"));
  }
  out.commit_secret = std::move(secret);
  return {};
}

// Index of the step whose node is the lowest common ancestor of two leaves.
std::optional<size_t> step_of_common_ancestor(
    const std::vector<PathStep>& steps, LeafIndex a, LeafIndex b) {
  // nullopt when the common ancestor was filtered out of the path.
  const NodeIndex lca = common_ancestor(leaf_to_node(a), leaf_to_node(b));
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].node == lca) return i;
  return std::nullopt;
}

}  // namespace

Result<HpkeKeyPair> node_key_pair(const CipherSuite& suite,
                                  ByteSpan path_secret) {
  QUV_ASSIGN_OR_RETURN(Secret node_secret,
                       suite.derive_secret(path_secret, "node"));
  return suite.derive_key_pair(node_secret);
}

Result<PreparedPath> prepare_update_path(const CipherSuite& suite,
                                         RatchetTree& tree,
                                         LeafIndex leaf_index,
                                         const LeafNode& leaf_template,
                                         ByteSpan signature_private_key,
                                         ByteSpan group_id) {
  if (leaf_index.value() >= tree.leaf_count())
    return error("update path: leaf index out of range");
  PreparedPath out;
  out.leaf_index = leaf_index;
  out.steps = tree.filtered_direct_path(leaf_index);

  // Figure 14 of RFC 9420: the leaf secret gives the leaf key pair and,
  // through "path", the first path secret.
  QUV_ASSIGN_OR_RETURN(Secret secret, suite.random_secret(suite.hash_size()));
  QUV_ASSIGN_OR_RETURN(HpkeKeyPair leaf_pair, node_key_pair(suite, secret));
  std::vector<Bytes> public_keys;
  for (const PathStep& step : out.steps) {
    QUV_ASSIGN_OR_RETURN(secret, suite.derive_secret(secret, "path"));
    QUV_ASSIGN_OR_RETURN(HpkeKeyPair pair, node_key_pair(suite, secret));
    out.private_keys[step.node] = std::move(pair.private_key);
    public_keys.push_back(std::move(pair.public_key));
    // path_secrets[i] belongs to steps[i]; encrypt_update_path and path_secret_for index by step.
    out.path_secrets.push_back(secret);
  }
  // One derivation past the last step; with no steps it comes straight from the leaf secret.
  QUV_ASSIGN_OR_RETURN(out.commit_secret, suite.derive_secret(secret, "path"));

  // These pointers point into public_keys, which must not grow while they are in use.
  std::vector<const Bytes*> key_refs;
  for (const Bytes& k : public_keys) key_refs.push_back(&k);
  const PathHashes hashes = path_hashes(tree, out.steps, key_refs);

  out.leaf_node = leaf_template;
  out.leaf_node.encryption_key = leaf_pair.public_key;
  out.leaf_node.source = LeafNodeSource::kCommit;
  // The lifetime and parent hash are set before signing so the signature covers them.
  out.leaf_node.lifetime = {};
  out.leaf_node.parent_hash = hashes.leaf_parent_hash;
  QUV_TRY(
      out.leaf_node.sign(suite, signature_private_key, group_id, leaf_index));
  out.private_keys[leaf_to_node(leaf_index)] = std::move(leaf_pair.private_key);

  // Runs after every fallible step, so a failure above leaves `tree` unchanged.
  apply_path(tree, leaf_index, out.steps, key_refs, hashes, out.leaf_node);
  return out;
}

Result<UpdatePath> encrypt_update_path(const CipherSuite& suite,
                                       const RatchetTree& tree,
                                       const PreparedPath& prepared,
                                       ByteSpan group_context,
                                       std::span<const LeafIndex> new_leaves) {
  UpdatePath path;
  path.leaf_node = prepared.leaf_node;
  // One HPKE encryption per resolution node, independent of the others.
  // Their ephemeral key material is drawn here, in path order, so the
  // output is the same however the work is spread.
  struct Job {
    size_t step;
    size_t slot;
    const Bytes* key;
    Secret ikm;
  };
  std::vector<Job> jobs;
  path.nodes.resize(prepared.steps.size());
  for (size_t i = 0; i < prepared.steps.size(); ++i) {
    UpdatePathNode& node = path.nodes[i];
    // Read from the tree after the merge, so these are the new public keys.
    const Bytes* key = tree.encryption_key(prepared.steps[i].node);
    if (key == nullptr) return error("update path: path node is blank");
    node.encryption_key = *key;
    // Slot k of the ciphertext list is for targets[k]. Receivers recompute this resolution with
    // the same new_leaves to find their slot.
    const std::vector<NodeIndex> targets =
        tree.resolution(prepared.steps[i].copath_child, new_leaves);
    node.encrypted_path_secret.resize(targets.size());
    for (size_t k = 0; k < targets.size(); ++k) {
      // Drawn sequentially here, so the random source is consumed in the same order however
      // parallel_for splits the jobs.
      QUV_ASSIGN_OR_RETURN(Secret ikm,
                           suite.random_secret(suite.hpke_ephemeral_size()));
      jobs.push_back(
          Job{i, k, tree.encryption_key(targets[k]), std::move(ikm)});
    }
  }
  // Each job writes only its own pre-sized (step, slot) element, so jobs share no output. The
  // first failure is returned.
  QUV_TRY(parallel_for(jobs.size(), kParallelCutOver, [&](size_t j) -> Status {
    const Job& job = jobs[j];
    QUV_ASSIGN_OR_RETURN(
        path.nodes[job.step].encrypted_path_secret[job.slot],
        suite.encrypt_with_label(*job.key, kUpdatePathLabel, group_context,
                                 prepared.path_secrets[job.step], job.ikm));
    return {};
  }));
  return path;
}

const Secret* path_secret_for(const PreparedPath& prepared, uint32_t n_leaves,
                              LeafIndex new_leaf) {
  // The committer itself and indices past the tree get no secret.
  if (new_leaf.value() >= n_leaves || new_leaf == prepared.leaf_index)
    return nullptr;
  auto i =
      step_of_common_ancestor(prepared.steps, prepared.leaf_index, new_leaf);
  return i ? &prepared.path_secrets[*i] : nullptr;
}

Status merge_update_path(RatchetTree& tree, LeafIndex sender,
                         const UpdatePath& path) {
  if (sender.value() >= tree.leaf_count())
    return error("update path: sender out of range");
  const std::vector<PathStep> steps = tree.filtered_direct_path(sender);
  if (path.nodes.size() != steps.size())
    return error("update path: wrong number of path nodes");
  if (path.leaf_node.source != LeafNodeSource::kCommit)
    return error("update path: leaf node source is not commit");

  // Pointers into `path`, which outlives this call.
  std::vector<const Bytes*> keys;
  for (const UpdatePathNode& n : path.nodes) keys.push_back(&n.encryption_key);
  std::vector<Bytes> new_keys;
  new_keys.push_back(path.leaf_node.encryption_key);
  for (const Bytes* k : keys) new_keys.push_back(*k);
  // Sorting brings equal keys next to each other, so one adjacent_find detects any key given
  // twice, the leaf's included.
  std::sort(new_keys.begin(), new_keys.end());
  if (std::adjacent_find(new_keys.begin(), new_keys.end()) != new_keys.end())
    return error("update path: public key used twice");
  // Scans the tree before the merge, including the sender's old leaf, so the new leaf key must
  // differ from it. Each lookup is a binary search over the sorted new keys.
  for (uint32_t node = 0; node < tree.node_count(); ++node) {
    const ByteSpan existing = tree.encryption_key_view(NodeIndex{node});
    if (!existing.empty() &&
        std::binary_search(new_keys.begin(), new_keys.end(), existing,
                           [](ByteSpan a, ByteSpan b) {
                             return std::lexicographical_compare(
                                 a.begin(), a.end(), b.begin(), b.end());
                           }))
      return error("update path: public key already in the tree");
  }

  // Computed from the received keys and compared before apply_path, so a mismatch leaves the tree
  // unchanged. The nodes' own parent hashes are computed here, not taken from the message.
  const PathHashes hashes = path_hashes(tree, steps, keys);
  if (path.leaf_node.parent_hash != hashes.leaf_parent_hash)
    return error("update path: leaf parent hash does not match");
  apply_path(tree, sender, steps, keys, hashes, path.leaf_node);
  return {};
}

Result<PathSecrets> decrypt_update_path(
    const CipherSuite& suite, const RatchetTree& tree, LeafIndex sender,
    LeafIndex receiver, const UpdatePath& path, const NodePrivateKeys& keys,
    ByteSpan group_context, std::span<const LeafIndex> new_leaves) {
  if (sender == receiver || sender.value() >= tree.leaf_count() ||
      receiver.value() >= tree.leaf_count())
    return error("update path: bad sender or receiver");
  const std::vector<PathStep> steps = tree.filtered_direct_path(sender);
  if (path.nodes.size() != steps.size())
    return error("update path: wrong number of path nodes");
  // The single step whose copath holds the receiver; only that node's ciphertexts are for it.
  auto at = step_of_common_ancestor(steps, sender, receiver);
  if (!at) return error("update path: receiver not covered by the path");

  const std::vector<NodeIndex> targets =
      tree.resolution(steps[*at].copath_child, new_leaves);
  const std::vector<HpkeCiphertext>& cts =
      path.nodes[*at].encrypted_path_secret;
  if (cts.size() != targets.size())
    return error("update path: wrong number of encrypted path secrets");
  // Takes the first resolution node the receiver holds a private key for, such as its own leaf or
  // a parent it knows.
  size_t k = 0;
  while (k < targets.size() && !keys.contains(targets[k])) ++k;
  if (k == targets.size())
    return error("update path: no private key for the copath resolution");

  QUV_ASSIGN_OR_RETURN(Bytes plain, suite.decrypt_with_label(
                                        keys.at(targets[k]), kUpdatePathLabel,
                                        group_context, cts[k]));
  PathSecrets out;
  out.node = steps[*at].node;
  out.path_secret = Secret(std::move(plain));
  // A secret of any other length could not have come from prepare_update_path, which draws
  // hash_size bytes.
  if (out.path_secret.size() != suite.hash_size())
    return error("update path: path secret of the wrong size");
  // Keys above `at` are checked against the message's keys, which merge_update_path has already
  // written into the tree.
  QUV_TRY(derive_up(
      suite, steps, *at, out.path_secret,
      [&](size_t i) { return &path.nodes[i].encryption_key; }, out));
  return out;
}

Result<PathSecrets> derive_path_from(const CipherSuite& suite,
                                     const RatchetTree& tree,
                                     LeafIndex committer, LeafIndex joiner,
                                     const Secret& path_secret) {
  if (committer == joiner || committer.value() >= tree.leaf_count() ||
      joiner.value() >= tree.leaf_count())
    return error("path secret: bad committer or joiner");
  const std::vector<PathStep> steps = tree.filtered_direct_path(committer);
  auto at = step_of_common_ancestor(steps, committer, joiner);
  if (!at) return error("path secret: common ancestor not on the path");
  PathSecrets out;
  out.node = steps[*at].node;
  out.path_secret = path_secret;
  QUV_TRY(derive_up(
      suite, steps, *at, path_secret,
      [&](size_t i) { return tree.encryption_key(steps[i].node); }, out));
  return out;
}

void update_private_keys(NodePrivateKeys& keys, LeafIndex sender,
                         uint32_t n_leaves, NodePrivateKeys learned) {
  // The whole direct path is dropped, not just the filtered part, because apply_path blanked all
  // of it.
  for (NodeIndex node : direct_path(leaf_to_node(sender), n_leaves))
    keys.erase(node);
  for (auto& [node, key] : learned) keys[node] = std::move(key);
}

namespace {

// Both prune_private_keys: `before`, when given, is the tree the keys all
// matched.
void prune(NodePrivateKeys& keys, const CipherSuite& suite,
           const RatchetTree& tree, const RatchetTree* before) {
  // A key is dropped when its node is blank. It is kept without deriving when its public key is
  // unchanged since `before`. Otherwise it stays only if its derived public key equals the tree's,
  // and a failed derivation drops it.
  std::erase_if(keys, [&](const auto& entry) {
    const Bytes* pub = tree.encryption_key(entry.first);
    if (pub == nullptr) return true;
    const Bytes* was =
        before != nullptr ? before->encryption_key(entry.first) : nullptr;
    if (was != nullptr && *was == *pub) return false;
    auto derived = suite.hpke_public_key(entry.second);
    return !derived || *derived != *pub;
  });
}

}  // namespace

void prune_private_keys(NodePrivateKeys& keys, const CipherSuite& suite,
                        const RatchetTree& tree) {
  prune(keys, suite, tree, nullptr);
}

void prune_private_keys(NodePrivateKeys& keys, const CipherSuite& suite,
                        const RatchetTree& tree, const RatchetTree& before) {
  prune(keys, suite, tree, &before);
}

}  // namespace mls
