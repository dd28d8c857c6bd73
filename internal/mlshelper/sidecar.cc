/*
 * Implements the sidecar back end on top of run and parses the sidecar's decimal replies. Each
 * operation passes the subcommand, the directory and, where there is one, the group id as
 * arguments, with the payload on standard input. A failure text from run is returned unchanged. A
 * seal takes two runs in order, seal then epoch, because the epoch comes from a separate
 * subcommand. Numeric replies go through parseDecimal, and a reply it rejects becomes a fixed text
 * naming the subcommand.
 */
#include "internal/mlshelper/sidecar.h"

#include <charconv>

#include "internal/base/text.h"

namespace quv::mlshelper {

std::optional<int64_t> parseDecimal(std::string_view text) {
  std::string_view t = TrimSpace(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // A lone sign or blank text leaves no digits and is rejected here.
  if (t.empty()) return std::nullopt;
  // from_chars stops at the first non-digit and would accept the leading 1 of "1.0" or "1 2", so
  // every character is checked first.
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate as unsigned so that -9223372036854775808 fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  // ec reports out of range for any magnitude above 18446744073709551615.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // kMax + 1 is 9223372036854775808, the magnitude of INT64_MIN. It has no positive int64 to
    // negate, so that case returns INT64_MIN directly.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::expected<Sealed, std::string> sidecarSeal(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> plaintext) {
  auto ciphertext = run({"seal", dir, std::string(group_id)}, plaintext);
  if (!ciphertext) return std::unexpected(ciphertext.error());
  auto epoch_text = run({"epoch", dir, std::string(group_id)}, {});
  if (!epoch_text) return std::unexpected(epoch_text.error());
  auto epoch = parseDecimal(*epoch_text);
  // Epoch output that is not a decimal fails the whole call, even after a successful seal; the
  // ciphertext already produced is discarded.
  if (!epoch) return std::unexpected(std::string("quv-mls epoch"));
  return Sealed{Bytes(ciphertext->begin(), ciphertext->end()), *epoch};
}

std::expected<Bytes, std::string> sidecarOpen(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> message) {
  auto plain = run({"open", dir, std::string(group_id)}, message);
  if (!plain) return std::unexpected(plain.error());
  return Bytes(plain->begin(), plain->end());
}

std::expected<std::string, std::string> sidecarJoinWelcome(
    const std::string& dir, std::span<const uint8_t> welcome) {
  auto out = run({"join-welcome", dir}, welcome);
  if (!out) return std::unexpected(out.error());
  // Only surrounding white space is removed, and an empty result still counts as success.
  return std::string(TrimSpace(*out));
}

std::expected<int64_t, std::string> sidecarApply(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> commit) {
  auto out = run({"apply", dir, std::string(group_id)}, commit);
  if (!out) return std::unexpected(out.error());
  auto epoch = parseDecimal(*out);
  if (!epoch) return std::unexpected(std::string("quv-mls apply"));
  return *epoch;
}

}  // namespace quv::mlshelper
