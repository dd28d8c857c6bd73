/*
 * Lowercases the ASCII letters of a copy of a string, one byte at a time.
 */
#include "support/ascii.h"

namespace support {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace support
