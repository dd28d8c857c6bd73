// Propagation macros for std::expected, for code on g++ 12 which lacks the
// monadic operations.
//
//   QUV_TRY(expr);               // returns the error of a failed expected
//   QUV_ASSIGN_OR_RETURN(x, expr) // declares/assigns x from a good expected
//
// Both work with any std::expected<T, E> whose E converts to the caller's
// error type.
#ifndef QUV_SUPPORT_TRY_H_
#define QUV_SUPPORT_TRY_H_

#include <expected>
#include <utility>

#define QUV_TRY_CONCAT_INNER(a, b) a##b
#define QUV_TRY_CONCAT(a, b) QUV_TRY_CONCAT_INNER(a, b)

#define QUV_TRY(expr)                                             \
  do {                                                            \
    auto&& quv_try_result_ = (expr);                              \
    if (!quv_try_result_.has_value())                             \
      return std::unexpected(std::move(quv_try_result_).error()); \
  } while (0)

#define QUV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                       \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

#define QUV_ASSIGN_OR_RETURN(lhs, expr) \
  QUV_ASSIGN_OR_RETURN_IMPL(QUV_TRY_CONCAT(quv_aor_, __LINE__), lhs, expr)

#endif  // QUV_SUPPORT_TRY_H_
