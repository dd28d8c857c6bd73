#include "internal/base/utf8.h"

namespace quv {

std::size_t AppendValidRune(std::string& out, std::string_view s,
                            std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) {
    out.push_back(s[i]);
    return 1;
  }
  const DecodedRune d = DecodeRune(s, i);
  if (d.valid) {
    out.append(s.substr(i, d.size));
  } else {
    AppendRune(out, kReplacementChar);
  }
  return d.size;
}

}  // namespace quv
