/*
 * Encodes bytes as padded standard base64 and decodes it back, looking symbols up in a 256-entry
 * table built at compile time from the alphabet. Both public decoders share one decode routine.
 * The newline-skipping one strips CR and LF first and passes each kept character's original
 * position, so that error offsets point into the caller's text. Decoding reads four symbols at a
 * time and accepts padding only in the final group.
 */
#include "internal/base/base64.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quv {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  // Every byte outside the alphabet maps to -1, which decode rejects; '=' is also -1 here, so
  // decode tests for it before the lookup.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

constexpr auto kDecode = decodeTable();

std::unexpected<Error> corrupt(std::size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

// Decodes `text`; `offsets[i]` is the position of text[i] in the caller's
// input, for error messages.
Result<std::string> decode(std::string_view text,
                           const std::vector<std::size_t>* offsets) {
  const auto at = [&](std::size_t i) {
    return offsets != nullptr ? (*offsets)[i] : i;
  };
  // The offset reported when the text ends too early: one past the last kept character's original
  // position, or the text length when no offsets are given.
  const auto end_offset = [&]() {
    return offsets != nullptr && !offsets->empty() ? offsets->back() + 1
                                                   : text.size();
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  while (i < text.size()) {
    uint32_t quantum = 0;
    int have = 0;
    std::size_t pad = 0;
    for (; have < 4; ++have, ++i) {
      if (i >= text.size()) {
        // Text that ends exactly on a group boundary decodes, including empty text; a final group
        // of one to three symbols with no padding fails at the end offset.
        if (have == 0) return out;
        return std::unexpected(Error("illegal base64 data at input byte " +
                                     std::to_string(end_offset())));
      }
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '=') break;
      const int8_t v = kDecode[c];
      if (v < 0) return corrupt(at(i));
      quantum = (quantum << 6) | static_cast<uint32_t>(v);
    }
    if (have < 4) {
      // Padding: one "=" after three symbols, two after two.
      if (have < 2) return corrupt(at(i));
      pad = 4 - static_cast<std::size_t>(have);
      for (std::size_t k = 0; k < pad; ++k, ++i) {
        if (i >= text.size() || text[i] != '=') {
          return corrupt(i >= text.size() ? end_offset() : at(i));
        }
      }
      // Anything after the padding fails, even a whole further group, so padding can only end the
      // text.
      if (i < text.size()) return corrupt(at(i));
      // Moves a short group's bits to the top as if zero symbols filled it: "QQ==" gives
      // (16<<6|16)<<12 = 0x410000, whose top byte is 0x41, "A".
      quantum <<= 6 * pad;
    }
    const char bytes[3] = {static_cast<char>(quantum >> 16),
                           static_cast<char>(quantum >> 8),
                           static_cast<char>(quantum)};
    // Each '=' drops one trailing byte, so two symbols yield one byte and three yield two.
    out.append(bytes, 3 - pad);
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One or two leftover bytes are zero-filled into a group. For example, "A" (0x41) gives v =
  // 0x410000, whose symbols are Q, Q, then two '=', giving "QQ==".
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  return decode(text, nullptr);
}

Result<std::string> Base64DecodeSkippingNewlines(std::string_view text) {
  std::string kept;
  std::vector<std::size_t> offsets;
  kept.reserve(text.size());
  offsets.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR and LF are dropped, and offsets records the original index of every kept character.
    if (text[i] == '\r' || text[i] == '\n') continue;
    kept.push_back(text[i]);
    offsets.push_back(i);
  }
  return decode(kept, &offsets);
}

}  // namespace quv
