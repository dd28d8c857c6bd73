/*
 * Writes and reads a Commit as its proposal list followed by its optional path, and decode reads
 * them back in that same order.
 */
#include "mls/messages/commit.h"

namespace mls {

void Commit::encode(Writer& w) const {
  w.write_list(proposals);
  w.write_optional(path);
}

Result<Commit> Commit::decode(Reader& r) {
  Commit c;
  QUV_ASSIGN_OR_RETURN(c.proposals, read_list<ProposalOrRef>(r));
  QUV_ASSIGN_OR_RETURN(c.path, read_optional<UpdatePath>(r));
  return c;
}

}  // namespace mls
