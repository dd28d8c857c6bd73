/*
 * Holds one epoch's secret tree as a sparse map of node secrets plus a pair of ratchets per used
 * leaf. leaf_ratchets derives a leaf's path and its two ratchets the first time the leaf is used
 * and caches them in leaves_. next_sending_key and receiving_key both go through it and then
 * advance a ratchet with step. receiving_key also keeps skipped keys in the ratchet's kept map and
 * enforces the limits in config_. encode and decode carry the node secrets, the leaf ratchets and
 * the configuration in one fixed field order.
 */
#include "mls/schedule/secret_tree.h"

#include <bit>
#include <optional>
#include <string_view>

#include "mls/tree/tree_math.h"
#include "support/try.h"

namespace mls {
namespace {

// Views the label's characters as bytes without copying them or adding a terminating NUL.
ByteSpan text_bytes(std::string_view text) {
  return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

Result<SecretTree> SecretTree::create(const CipherSuite& suite,
                                      Secret encryption_secret,
                                      uint32_t leaf_count,
                                      RatchetConfig config) {
  // A leaf count of zero would leave no root, so zero is refused along with counts above
  // kMaxLeaves.
  if (leaf_count == 0 || leaf_count > kMaxLeaves)
    return error("secret tree: bad leaf count");
  SecretTree tree;
  tree.suite_ = suite;
  tree.leaf_count_ = leaf_count;
  // The shape uses the next power of two, so 3 leaves give a 4-leaf shape. Leaf 3 then exists in
  // the shape but is refused by leaf_ratchets.
  tree.width_leaves_ = std::bit_ceil(leaf_count);
  tree.config_ = config;
  // Only the root secret is stored at first. All other node secrets appear as leaves are used.
  tree.nodes_.emplace(root(tree.width_leaves_), std::move(encryption_secret));
  return tree;
}

Result<SecretTree::LeafRatchets*> SecretTree::leaf_ratchets(LeafIndex leaf) {
  if (leaf.value() >= leaf_count_)
    return error("secret tree: leaf outside the tree");
  // Once a leaf's ratchets exist, its path secrets are already gone, so later calls must come from
  // this cache.
  auto found = leaves_.find(leaf);
  if (found != leaves_.end()) return &found->second;

  // Walk from the root to the leaf, remembering the deepest node whose secret
  // is still present; every node on the way down from it is derived now.
  const NodeIndex target = leaf_to_node(leaf);
  NodeIndex node = root(width_leaves_);
  std::optional<NodeIndex> start;
  while (true) {
    // Deriving a node erases it and stores both children, so the path holds the secret of at most
    // one node. That node is where derivation starts.
    if (nodes_.contains(node)) start = node;
    if (node == target) break;
    // The direction comes from comparing indices, which relies on a left subtree's node indices
    // lying below its parent's and a right subtree's above it.
    node = target < node ? left(node) : right(node);
  }
  if (!start) return error("secret tree: leaf secret already consumed");

  node = *start;
  while (node != target) {
    auto it = nodes_.find(node);
    // The parent is moved out and erased before its children are stored. The sibling child stays
    // in nodes_ for other leaves below it.
    Secret secret = std::move(it->second);
    nodes_.erase(it);
    QUV_ASSIGN_OR_RETURN(
        Secret l, suite_.expand_with_label(secret, "tree", text_bytes("left"),
                                           suite_.hash_size()));
    QUV_ASSIGN_OR_RETURN(
        Secret r, suite_.expand_with_label(secret, "tree", text_bytes("right"),
                                           suite_.hash_size()));
    nodes_[left(node)] = std::move(l);
    nodes_[right(node)] = std::move(r);
    node = target < node ? left(node) : right(node);
  }

  auto it = nodes_.find(target);
  // The leaf's node secret is deleted as soon as its two ratchet secrets are derived from it. Both
  // ratchets then start at generation 0.
  Secret leaf_secret = std::move(it->second);
  nodes_.erase(it);
  LeafRatchets ratchets;
  QUV_ASSIGN_OR_RETURN(ratchets.handshake.secret,
                       suite_.expand_with_label(leaf_secret, "handshake", {},
                                                suite_.hash_size()));
  QUV_ASSIGN_OR_RETURN(ratchets.application.secret,
                       suite_.expand_with_label(leaf_secret, "application", {},
                                                suite_.hash_size()));
  return &leaves_.emplace(leaf, std::move(ratchets)).first->second;
}

Result<RatchetKey> SecretTree::step(Ratchet& ratchet) {
  // Once generation UINT32_MAX has been handed out, no further key exists.
  if (ratchet.exhausted) return error("secret tree: ratchet exhausted");
  const uint32_t g = ratchet.next_generation;
  RatchetKey out;
  out.generation = g;
  // Key, nonce and the next ratchet secret all come from the same current secret and generation.
  // The current secret is then replaced and cannot be reused.
  QUV_ASSIGN_OR_RETURN(
      out.key,
      suite_.derive_tree_secret(ratchet.secret, "key", g, suite_.key_size()));
  QUV_ASSIGN_OR_RETURN(out.nonce,
                       suite_.derive_tree_secret(ratchet.secret, "nonce", g,
                                                 suite_.nonce_size()));
  QUV_ASSIGN_OR_RETURN(Secret next,
                       suite_.derive_tree_secret(ratchet.secret, "secret", g,
                                                 suite_.hash_size()));
  ratchet.secret = std::move(next);
  // Marks the ratchet exhausted instead of wrapping to 0, which would hand out generation numbers
  // again.
  if (g == UINT32_MAX)
    ratchet.exhausted = true;
  else
    ratchet.next_generation = g + 1;
  return out;
}

Result<RatchetKey> SecretTree::next_sending_key(LeafIndex leaf,
                                                RatchetKind kind) {
  QUV_ASSIGN_OR_RETURN(LeafRatchets * ratchets, leaf_ratchets(leaf));
  // Handshake and application ratchets of a leaf advance independently.
  Ratchet& ratchet = kind == RatchetKind::kHandshake ? ratchets->handshake
                                                     : ratchets->application;
  return step(ratchet);
}

Result<RatchetKey> SecretTree::receiving_key(LeafIndex leaf, RatchetKind kind,
                                             uint32_t generation) {
  QUV_ASSIGN_OR_RETURN(LeafRatchets * ratchets, leaf_ratchets(leaf));
  Ratchet& ratchet = kind == RatchetKind::kHandshake ? ratchets->handshake
                                                     : ratchets->application;
  // Generations below next_generation can only be served from kept keys, and each kept key is
  // erased when taken, so a replay fails.
  if (generation < ratchet.next_generation || ratchet.exhausted) {
    auto kept = ratchet.kept.find(generation);
    if (kept == ratchet.kept.end())
      return error("secret tree: generation already used or too old");
    RatchetKey out{generation, std::move(kept->second.key),
                   std::move(kept->second.nonce)};
    ratchet.kept.erase(kept);
    return out;
  }
  // The distance counts from the newest generation received. A ratchet that
  // has received nothing counts from its first generation, 0.
  const uint64_t newest =
      ratchet.next_generation == 0 ? 0 : ratchet.next_generation - 1;
  // newest is 64-bit, so adding the distance cannot wrap. With the default 1000, after generation
  // 5 the newest is 5: generation 1005 is accepted and 1006 refused. A fresh ratchet accepts up to
  // 1000.
  if (generation > newest + config_.maximum_forward_distance)
    return error("secret tree: generation too far ahead");

  // Steps through the skipped generations and keeps only those within out_of_order_tolerance of
  // the target. With tolerance 5, a fresh ratchet receiving 10 keeps 5 to 9 and discards 0 to 4.
  while (ratchet.next_generation < generation) {
    QUV_ASSIGN_OR_RETURN(RatchetKey skipped, step(ratchet));
    // Only keys inside the out-of-order window are worth keeping.
    if (generation - skipped.generation <= config_.out_of_order_tolerance)
      ratchet.kept[skipped.generation] = {std::move(skipped.key),
                                          std::move(skipped.nonce)};
  }
  // After this step, kept entries more than the tolerance below this generation are dropped. For
  // example, a 20 after a 2 evicts the kept 0 and 1.
  QUV_ASSIGN_OR_RETURN(RatchetKey out, step(ratchet));
  // Drop kept keys that fell out of the window below the newest generation.
  while (!ratchet.kept.empty() && generation - ratchet.kept.begin()->first >
                                      config_.out_of_order_tolerance)
    ratchet.kept.erase(ratchet.kept.begin());
  return out;
}

void SecretTree::encode(Writer& w) const {
  // The order here is exactly the order decode reads, so any field added must be added to both.
  w.write_u32(leaf_count_);
  w.write_u32(config_.out_of_order_tolerance);
  w.write_u32(config_.maximum_forward_distance);
  w.write_vector([&](Writer& v) {
    // Map iteration is ordered by index, so a given state always encodes to the same bytes.
    for (const auto& [index, secret] : nodes_) {
      v.write_u32(index.value());
      v.write_opaque(secret);
    }
  });
  auto encode_ratchet = [](Writer& v, const Ratchet& r) {
    v.write_u32(r.next_generation);
    v.write_u8(r.exhausted ? 1 : 0);
    v.write_opaque(r.secret);
    v.write_vector([&](Writer& k) {
      for (const auto& [generation, kept] : r.kept) {
        k.write_u32(generation);
        k.write_opaque(kept.key);
        k.write_opaque(kept.nonce);
      }
    });
  };
  w.write_vector([&](Writer& v) {
    for (const auto& [leaf, ratchets] : leaves_) {
      v.write_u32(leaf.value());
      encode_ratchet(v, ratchets.handshake);
      encode_ratchet(v, ratchets.application);
    }
  });
}

Result<SecretTree> SecretTree::decode(Reader& r) {
  SecretTree tree;
  QUV_ASSIGN_OR_RETURN(tree.leaf_count_, r.read_u32());
  if (tree.leaf_count_ == 0 || tree.leaf_count_ > kMaxLeaves)
    return error("secret tree: bad leaf count");
  tree.width_leaves_ = std::bit_ceil(tree.leaf_count_);
  QUV_ASSIGN_OR_RETURN(tree.config_.out_of_order_tolerance, r.read_u32());
  QUV_ASSIGN_OR_RETURN(tree.config_.maximum_forward_distance, r.read_u32());
  // This is the node count of the rounded-up shape. For example, 3 leaves give 4 leaf slots and 7
  // nodes, so indices 0 to 6 are accepted.
  const uint32_t width = 2 * tree.width_leaves_ - 1;

  QUV_ASSIGN_OR_RETURN(Reader nodes, r.read_vector());
  while (!nodes.empty()) {
    QUV_ASSIGN_OR_RETURN(uint32_t value, nodes.read_u32());
    QUV_ASSIGN_OR_RETURN(Secret secret, nodes.read_secret());
    const NodeIndex index{value};
    // Duplicate or out-of-shape node indices are refused, so that nodes_ keeps one secret per real
    // node.
    if (value >= width || tree.nodes_.contains(index))
      return error("secret tree: bad node index");
    tree.nodes_.emplace(index, std::move(secret));
  }

  auto decode_ratchet = [](Reader& v) -> Result<Ratchet> {
    Ratchet out;
    QUV_ASSIGN_OR_RETURN(out.next_generation, v.read_u32());
    QUV_ASSIGN_OR_RETURN(uint8_t exhausted, v.read_u8());
    // Only 0 and 1 are valid, so an encoding maps to a single state.
    if (exhausted > 1) return error("secret tree: bad ratchet flag");
    out.exhausted = exhausted == 1;
    QUV_ASSIGN_OR_RETURN(out.secret, v.read_secret());
    QUV_ASSIGN_OR_RETURN(Reader kept, v.read_vector());
    while (!kept.empty()) {
      QUV_ASSIGN_OR_RETURN(uint32_t generation, kept.read_u32());
      Ratchet::Kept k;
      QUV_ASSIGN_OR_RETURN(k.key, kept.read_secret());
      QUV_ASSIGN_OR_RETURN(k.nonce, kept.read_secret());
      // A repeated generation would silently drop one key, so it is refused.
      if (!out.kept.emplace(generation, std::move(k)).second)
        return error("secret tree: duplicate kept generation");
    }
    return out;
  };
  QUV_ASSIGN_OR_RETURN(Reader leaves, r.read_vector());
  while (!leaves.empty()) {
    QUV_ASSIGN_OR_RETURN(uint32_t value, leaves.read_u32());
    LeafRatchets ratchets;
    QUV_ASSIGN_OR_RETURN(ratchets.handshake, decode_ratchet(leaves));
    QUV_ASSIGN_OR_RETURN(ratchets.application, decode_ratchet(leaves));
    const LeafIndex leaf{value};
    // The check is against the real leaf count, not the rounded shape, so leaf ratchets the tree
    // would refuse cannot be loaded.
    if (value >= tree.leaf_count_ || tree.leaves_.contains(leaf))
      return error("secret tree: bad leaf index");
    tree.leaves_.emplace(leaf, std::move(ratchets));
  }
  return tree;
}

}  // namespace mls
