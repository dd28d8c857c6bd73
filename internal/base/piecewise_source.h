// A JsonSource for tests: it hands a fixed text, and the compact form of
// it, in pieces of a chosen size, as a tool's source composes a large answer.

#ifndef QUV_INTERNAL_BASE_PIECEWISE_SOURCE_H_
#define QUV_INTERNAL_BASE_PIECEWISE_SOURCE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/json.h"
#include "support/try.h"

namespace quv {

class PiecewiseSource final : public JsonSource {
 public:
  // `text` must be valid JSON for WriteCompact; `piece` must not be 0.
  PiecewiseSource(std::string text, std::size_t piece)
      : text_(std::move(text)), piece_(piece) {}

  Status WriteText(const ByteSink& sink) const override {
    return hand(text_, sink);
  }
  Status WriteCompact(const ByteSink& sink) const override {
    return hand(CompactJSON(text_, true), sink);
  }

 private:
  Status hand(std::string_view s, const ByteSink& sink) const {
    for (std::size_t at = 0; at < s.size(); at += piece_) {
      QUV_TRY(sink(s.substr(at, piece_)));
    }
    return {};
  }

  std::string text_;
  std::size_t piece_;
};

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_PIECEWISE_SOURCE_H_
