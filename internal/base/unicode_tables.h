// Unicode property tables behind IsPrint and EqualFold (internal/base/text.h).
#ifndef QUV_INTERNAL_BASE_UNICODE_TABLES_H_
#define QUV_INTERNAL_BASE_UNICODE_TABLES_H_

#include <cstdint>
#include <span>

namespace quv::unicode {

// A closed range of code points.
struct Range {
  char32_t lo, hi;
};

// Code points lo, lo + stride, ... up to hi fold to themselves plus delta.
struct FoldRun {
  char32_t lo, hi;
  uint32_t stride;
  int32_t delta;
};

// The printable code points, as sorted disjoint ranges: the general
// categories L, M, N, P and S, and the ASCII blank.
std::span<const Range> PrintableRanges();

// The simple case folding (Unicode's C and S mappings), as sorted disjoint
// runs. A code point in no run folds to itself.
std::span<const FoldRun> FoldRuns();

}  // namespace quv::unicode

#endif  // QUV_INTERNAL_BASE_UNICODE_TABLES_H_
