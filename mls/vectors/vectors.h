// Shared pieces of the test-vector verifiers: the per-case result and the
// helpers that read vector files and their hex fields.
#ifndef QUV_MLS_VECTORS_VECTORS_H_
#define QUV_MLS_VECTORS_VECTORS_H_

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mls/codec/bytes.h"

namespace mls::vectors {

// The outcome of one case of a vector file. `name` identifies the case
// (its index, plus a distinguishing field where the file has one); `reason`
// says what differed when `ok` is false.
struct CaseResult {
  std::string name;
  bool ok = false;
  std::string reason;
};

// Reads and parses a JSON vector file. Fails with a text naming the path when
// the file is missing or is not JSON.
[[nodiscard]] Result<nlohmann::json> load_file(const std::string& path);

// The hex-encoded bytes of member `key` of `object`. Fails when the member is
// missing, not a string or not hex.
[[nodiscard]] Result<Bytes> hex_field(const nlohmann::json& object,
                                      std::string_view key);

// The unsigned integer member `key` of `object`.
[[nodiscard]] Result<uint64_t> uint_field(const nlohmann::json& object,
                                          std::string_view key);

// A failed CaseResult for case `name`.
CaseResult fail(std::string name, std::string reason);
// A passed CaseResult for case `name`.
CaseResult pass(std::string name);

// Compares `got` against `want`; on a difference returns false and appends
// "<what>: got <hex>, want <hex>" to `reason` (joined by "; ").
bool expect_bytes(std::string_view what, ByteSpan got, ByteSpan want,
                  std::string& reason);

// Runs one case: `check(reason)` returns a Status and appends differences to
// `reason`. An error, a difference or a JSON access exception (a member
// missing or of the wrong type) makes the case fail.
template <typename F>
CaseResult run_case(std::string name, F check) {
  std::string reason;
  try {
    Status status = check(reason);
    if (!status) reason += (reason.empty() ? "" : "; ") + status.error();
  } catch (const std::exception& e) {
    reason += std::string("malformed case: ") + e.what();
  }
  return reason.empty() ? pass(std::move(name))
                        : fail(std::move(name), std::move(reason));
}

// Checks every case of a file that is an array of cases, naming each by its
// index: `check_case(json)` returns the empty text for a pass, else the
// reason the case failed.
template <typename F>
std::vector<CaseResult> verify_each(const nlohmann::json& cases, F check_case) {
  if (!cases.is_array()) return {fail("file", "not an array of cases")};
  std::vector<CaseResult> results;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = std::to_string(i);
    const std::string reason = check_case(cases[i]);
    results.push_back(reason.empty() ? pass(name) : fail(name, reason));
  }
  return results;
}

}  // namespace mls::vectors

#endif  // QUV_MLS_VECTORS_VECTORS_H_
