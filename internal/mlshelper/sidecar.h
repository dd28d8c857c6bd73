// Sidecar mode: the bridge's operations served by running the program
// quv-mls (or QUV_MLS_BIN) once per step, without a shell: input on its
// standard input, result on its standard output, explanation of a failure
// on its standard error.
#ifndef QUV_INTERNAL_MLSHELPER_SIDECAR_H_
#define QUV_INTERNAL_MLSHELPER_SIDECAR_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/mlshelper/mlshelper.h"

namespace quv::mlshelper {

// The program: QUV_MLS_BIN trimmed, else "quv-mls".
std::string bin();

// Runs the program with `args` and `input` on its standard input. Returns
// its whole standard output when it exits with 0; otherwise its trimmed
// standard error, or the platform's description of the failure when that
// is empty.
[[nodiscard]] std::expected<std::string, std::string> run(
    const std::vector<std::string>& args, std::span<const uint8_t> input);

// A signed 64-bit decimal number, surrounding white space removed: an
// optional sign and digits only.
std::optional<int64_t> parseDecimal(std::string_view text);

[[nodiscard]] std::expected<Sealed, std::string> sidecarSeal(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> plaintext);
[[nodiscard]] std::expected<Bytes, std::string> sidecarOpen(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> message);
[[nodiscard]] std::expected<std::string, std::string> sidecarJoinWelcome(
    const std::string& dir, std::span<const uint8_t> welcome);
[[nodiscard]] std::expected<int64_t, std::string> sidecarApply(
    const std::string& dir, std::string_view group_id,
    std::span<const uint8_t> commit);

}  // namespace quv::mlshelper

#endif  // QUV_INTERNAL_MLSHELPER_SIDECAR_H_
