// ASCII case, independent of the C locale.
#ifndef QUV_SUPPORT_ASCII_H_
#define QUV_SUPPORT_ASCII_H_

#include <string>
#include <string_view>

namespace support {

// 'A' to 'Z' become 'a' to 'z'; every other byte stays as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with ascii_lower applied to each byte.
std::string ascii_lower(std::string_view s);

}  // namespace support

#endif  // QUV_SUPPORT_ASCII_H_
