// Proposal lists and commits, shared by the sending and receiving sides.
#ifndef QUV_MLS_GROUP_COMMIT_INTERNAL_H_
#define QUV_MLS_GROUP_COMMIT_INTERNAL_H_

#include <memory>

#include "mls/codec/bytes.h"
#include "mls/framing/authenticated_content.h"
#include "mls/framing/framed_content.h"
#include "mls/group/group.h"
#include "mls/group/group_data.h"

namespace mls::group::detail {

// The checks a proposal gets when it arrives on its own (RFC 9420 §12.1):
// the same as inside a commit, short of those that need the whole list.
[[nodiscard]] Status validate_received_proposal(const GroupData& d,
                                                const Proposal& proposal,
                                                const Sender& sender);

// Checks a received commit (RFC 9420 §12.2, §12.4.2) against `d` and
// computes the state of the next epoch. `ac` was unprotected and its
// signature verified by the caller.
[[nodiscard]] Result<std::shared_ptr<const StagedCommitData>>
stage_received_commit(const GroupData& d, const AuthenticatedContent& ac,
                      const PskLookup& psks);

}  // namespace mls::group::detail

#endif  // QUV_MLS_GROUP_COMMIT_INTERNAL_H_
