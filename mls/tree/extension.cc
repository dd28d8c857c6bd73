/*
 * Encodes an extension as a u16 type followed by an opaque body, and lists of extensions as
 * vector<V>; also finds extensions by type and checks for duplicate types.
 */
#include "mls/tree/extension.h"

#include <algorithm>

namespace mls {

void Extension::encode(Writer& w) const {
  w.write_u16(extension_type);
  w.write_opaque(extension_data);
}

Result<Extension> Extension::decode(Reader& r) {
  Extension e;
  QUV_ASSIGN_OR_RETURN(e.extension_type, r.read_u16());
  QUV_ASSIGN_OR_RETURN(e.extension_data, r.read_opaque());
  return e;
}

void encode_extensions(Writer& w, const ExtensionList& extensions) {
  w.write_list(extensions);
}

Result<ExtensionList> decode_extensions(Reader& r) {
  return read_list<Extension>(r);
}

const Extension* find_extension(const ExtensionList& extensions,
                                uint16_t type) {
  for (const Extension& e : extensions)
    if (e.extension_type == type) return &e;
  return nullptr;
}

bool has_duplicate_extensions(const ExtensionList& extensions) {
  // Copies the types and sorts them so that any repeated type ends up adjacent. For types 3, 1, 3,
  // the sorted list 1, 3, 3 has an equal adjacent pair and the result is true; an empty or
  // one-element list gives false.
  std::vector<uint16_t> types;
  types.reserve(extensions.size());
  for (const Extension& e : extensions) types.push_back(e.extension_type);
  std::sort(types.begin(), types.end());
  return std::adjacent_find(types.begin(), types.end()) != types.end();
}

}  // namespace mls
