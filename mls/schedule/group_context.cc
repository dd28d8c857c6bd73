/*
 * Writes a GroupContext field by field in one fixed order, and reads it back in that order,
 * returning the first read failure. Changing the order or a field's width changes every encoding
 * built on it.
 */
#include "mls/schedule/group_context.h"

#include "support/try.h"

namespace mls {

void GroupContext::encode(Writer& w) const {
  w.write_u16(version);
  w.write_u16(cipher_suite);
  w.write_opaque(group_id);
  w.write_u64(epoch);
  w.write_opaque(tree_hash);
  w.write_opaque(confirmed_transcript_hash);
  encode_extensions(w, extensions);
}

Result<GroupContext> GroupContext::decode(Reader& r) {
  GroupContext out;
  QUV_ASSIGN_OR_RETURN(out.version, r.read_u16());
  QUV_ASSIGN_OR_RETURN(out.cipher_suite, r.read_u16());
  QUV_ASSIGN_OR_RETURN(out.group_id, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.epoch, r.read_u64());
  QUV_ASSIGN_OR_RETURN(out.tree_hash, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.confirmed_transcript_hash, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(out.extensions, decode_extensions(r));
  return out;
}

}  // namespace mls
