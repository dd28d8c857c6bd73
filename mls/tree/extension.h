// Extension (RFC 9420 §7.2, §13.4): a typed, opaque block carried by leaf
// nodes, key packages, group contexts and group infos. Types this library
// does not know (GREASE among them) are carried through unchanged.
#ifndef MLS_TREE_EXTENSION_H_
#define MLS_TREE_EXTENSION_H_

#include <cstdint>
#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"

namespace mls {

struct Extension {
  uint16_t extension_type = 0;
  Bytes extension_data;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<Extension> decode(Reader& r);
  bool operator==(const Extension&) const = default;
};

// Extension extensions<V>.
using ExtensionList = std::vector<Extension>;

// Writes and reads an ExtensionList as a vector<V>.
void encode_extensions(Writer& w, const ExtensionList& extensions);
[[nodiscard]] Result<ExtensionList> decode_extensions(Reader& r);

// The first extension of type `type` in `extensions`, or nullptr. The pointer
// is valid while the list is unchanged.
[[nodiscard]] const Extension* find_extension(const ExtensionList& extensions,
                                              uint16_t type);

// True when some extension type occurs twice (RFC 9420 §13.4 forbids it).
[[nodiscard]] bool has_duplicate_extensions(const ExtensionList& extensions);

}  // namespace mls

#endif  // MLS_TREE_EXTENSION_H_
