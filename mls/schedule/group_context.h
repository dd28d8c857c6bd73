// GroupContext (RFC 9420 §8.1): the summary of a group's state that every
// epoch's key schedule and many signatures are bound to.
#ifndef QUV_MLS_SCHEDULE_GROUP_CONTEXT_H_
#define QUV_MLS_SCHEDULE_GROUP_CONTEXT_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/tree/extension.h"

namespace mls {

// ProtocolVersion mls10.
inline constexpr uint16_t kProtocolVersionMls10 = 1;

struct GroupContext {
  uint16_t version = kProtocolVersionMls10;
  uint16_t cipher_suite = 0;
  Bytes group_id;
  uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  ExtensionList extensions;

  void encode(Writer& w) const;
  // Decodes any version and cipher suite; the caller checks them.
  [[nodiscard]] static Result<GroupContext> decode(Reader& r);
  bool operator==(const GroupContext&) const = default;
};

}  // namespace mls

#endif  // QUV_MLS_SCHEDULE_GROUP_CONTEXT_H_
