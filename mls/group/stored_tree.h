// The ratchet tree row of a stored group, read without decoding it all.
//
// The row holds the tree's TLS encoding (RFC 9420 §12.4.3.3) as one JSON
// hex string. Opening an application message needs only its sender's leaf:
// the lengths of the nodes before it are read and their bodies skipped, so
// a large tree is neither decoded nor, inside a write transaction, read
// past that leaf.
#ifndef QUV_MLS_GROUP_STORED_TREE_H_
#define QUV_MLS_GROUP_STORED_TREE_H_

#include <memory>
#include <string>

#include "mls/codec/bytes.h"
#include "mls/group/group_data.h"
#include "mls/storage/store.h"

namespace mls::group::detail {

// The tree of a stored encoding, taken over (the tree keeps the encoding it
// reads its nodes from), with its hashes computed. Fails, with a text that
// begins "stored tree: ", when the encoding does not decode.
[[nodiscard]] Result<RatchetTree> decode_stored_tree(Bytes encoding);

// Fails, with a text that begins "stored tree: ", when `tree` is not the
// tree of the group context whose tree hash is `tree_hash`: a row of
// another epoch, cut, extended or altered. The hashes of a tree from
// decode_stored_tree are computed already, so the check costs a compare.
[[nodiscard]] Status check_stored_tree(const RatchetTree& tree,
                                       ByteSpan tree_hash);

// The tree row's hex digits, read whole (outside a write transaction).
std::shared_ptr<const StoredTree> stored_tree_from_hex(std::string hex);

// The tree row read in place: a leaf lookup reads the row up to that leaf,
// in pieces of growing size, holding only the piece it is in. A row in
// another form of the same JSON string (escapes, white space) is read whole
// through the codec instead. Serves only inside the write transaction in
// which `row` was opened.
std::shared_ptr<const StoredTree> stored_tree_in_row(storage::RowReader row);

}  // namespace mls::group::detail

#endif  // QUV_MLS_GROUP_STORED_TREE_H_
