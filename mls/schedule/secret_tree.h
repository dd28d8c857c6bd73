// The secret tree of RFC 9420 §9 with the handshake and application hash
// ratchets of every leaf.
//
// The tree is derived lazily: a node's children are derived (and the node
// deleted) only when a leaf below it is first used, so using one leaf costs
// O(log n) derivations and leaves the rest of the tree untouched. Every key
// handed out is deleted from the tree at once (RFC 9420 §9.2); keys of skipped
// generations are kept only within the configured out-of-order window.
#ifndef QUV_MLS_SCHEDULE_SECRET_TREE_H_
#define QUV_MLS_SCHEDULE_SECRET_TREE_H_

#include <cstdint>
#include <map>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/secret.h"
#include "mls/codec/writer.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/tree/tree_index.h"

namespace mls {

// How far a receiver lets generations arrive out of order.
struct RatchetConfig {
  // How many generations below the newest one received may still arrive
  // (their keys are kept until used or pushed out of the window).
  uint32_t out_of_order_tolerance = 5;
  // How far a message may be ahead of the newest generation received from
  // its sender (of generation 0 while nothing was received): this many
  // generations ahead opens, one more is refused.
  uint32_t maximum_forward_distance = 1000;

  bool operator==(const RatchetConfig&) const = default;
};

enum class RatchetKind : uint8_t { kHandshake = 0, kApplication = 1 };

// One generation's AEAD key and nonce.
struct RatchetKey {
  uint32_t generation = 0;
  Secret key;
  Secret nonce;
};

class SecretTree {
 public:
  SecretTree() = default;

  // A tree over `leaf_count` leaves (1 to 2^30; rounded up to a power of two
  // for the shape) rooted at the epoch's encryption secret.
  [[nodiscard]] static Result<SecretTree> create(const CipherSuite& suite,
                                                 Secret encryption_secret,
                                                 uint32_t leaf_count,
                                                 RatchetConfig config = {});

  uint32_t leaf_count() const { return leaf_count_; }
  const RatchetConfig& config() const { return config_; }

  // The key of the next generation for sending from `leaf`. The generation is
  // consumed: it is never handed out again by this tree. Fails for a leaf
  // outside the tree or when the ratchet is exhausted.
  [[nodiscard]] Result<RatchetKey> next_sending_key(LeafIndex leaf,
                                                    RatchetKind kind);

  // The key of `generation` of `leaf`'s ratchet for decrypting a received
  // message. The key is consumed. Fails for a generation already used, one
  // older than the out-of-order window, or one more than
  // maximum_forward_distance ahead of the newest generation received (of
  // generation 0 while none was received).
  [[nodiscard]] Result<RatchetKey> receiving_key(LeafIndex leaf,
                                                 RatchetKind kind,
                                                 uint32_t generation);

  // Our own storage form of the whole state (node secrets, ratchets, kept
  // keys, configuration). It holds secrets: store it only where key material
  // may be kept.
  void encode(Writer& w) const;
  [[nodiscard]] static Result<SecretTree> decode(Reader& r);

 private:
  struct Ratchet {
    uint32_t next_generation = 0;
    Secret secret;  // ratchet_secret at next_generation
    bool exhausted = false;
    struct Kept {
      Secret key;
      Secret nonce;
    };
    std::map<uint32_t, Kept> kept;
  };
  struct LeafRatchets {
    Ratchet handshake;
    Ratchet application;
  };

  [[nodiscard]] Result<LeafRatchets*> leaf_ratchets(LeafIndex leaf);
  [[nodiscard]] Result<RatchetKey> step(Ratchet& ratchet);

  CipherSuite suite_;
  uint32_t leaf_count_ = 0;
  uint32_t width_leaves_ = 0;  // leaf_count_ rounded up to a power of two
  RatchetConfig config_;
  std::map<NodeIndex, Secret> nodes_;  // tree_node_secret of each node
  std::map<LeafIndex, LeafRatchets> leaves_;
};

}  // namespace mls

#endif  // QUV_MLS_SCHEDULE_SECRET_TREE_H_
