// The settings a group runs with after it is created or joined: wire formats,
// padding, what is kept of past epochs, the ratchet-tree extension and the
// sender-ratchet window.
#ifndef QUV_MLS_GROUP_JOIN_CONFIG_H_
#define QUV_MLS_GROUP_JOIN_CONFIG_H_

#include <cstdint>
#include <nlohmann/json.hpp>

#include "mls/codec/bytes.h"

namespace mls::group {

// Which wire formats handshake messages (proposals, commits) use.
enum class WireFormatPolicy {
  kAlwaysPlaintext,   // PublicMessage only
  kAlwaysCiphertext,  // PrivateMessage only
  kMixed,             // either (meaningful for incoming messages)
};

struct JoinConfig {
  // Handshake messages this member sends, and those it accepts.
  WireFormatPolicy outgoing_handshake = WireFormatPolicy::kAlwaysPlaintext;
  WireFormatPolicy incoming_handshake = WireFormatPolicy::kMixed;
  // PrivateMessage content is padded to a multiple of this many bytes; 0
  // means no padding.
  uint32_t padding_size = 0;
  // Secrets of earlier epochs kept to read late messages (0: none).
  uint32_t past_epochs = 0;
  // Resumption PSKs of earlier epochs kept (0: none).
  uint32_t resumption_psks = 0;
  // Whether a GroupInfo in a Welcome we make carries the ratchet tree.
  bool use_ratchet_tree_extension = true;
  // Keys kept for generations below the newest one received from a sender.
  uint32_t out_of_order_tolerance = 5;
  // How far ahead of the newest received generation a message may be.
  uint32_t max_forward_distance = 1000;

  bool operator==(const JoinConfig&) const = default;

  // The stored form: a compact JSON object.
  nlohmann::json to_json() const;
  // Reads the stored form; fails on a missing member or a value of the wrong
  // type or range.
  [[nodiscard]] static Result<JoinConfig> from_json(const nlohmann::json& j);
};

}  // namespace mls::group

#endif  // QUV_MLS_GROUP_JOIN_CONFIG_H_
