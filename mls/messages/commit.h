// Commit (RFC 9420 §12.4): the proposals it applies and its optional path.
#ifndef MLS_MESSAGES_COMMIT_H_
#define MLS_MESSAGES_COMMIT_H_

#include <optional>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/messages/proposal.h"
#include "mls/tree/update_path.h"

namespace mls {

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Commit> decode(Reader& r);
  bool operator==(const Commit&) const = default;
};

}  // namespace mls

#endif  // MLS_MESSAGES_COMMIT_H_
