// Which API base of the service the program talks to.
//
// QUV_API_BASE wins when set; else QUV_ENV names an environment ("prod" or
// "dev"); else the caller's default environment. Only https:// bases whose
// host is one of the two API hosts are accepted.
#ifndef QUV_INTERNAL_QUVENV_API_BASE_H_
#define QUV_INTERNAL_QUVENV_API_BASE_H_

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quv::quvenv {

// The API bases of the two environments, as built in.
std::string_view ProdAPIBase();
std::string_view DevAPIBase();

// The API base to use, from the environment as described above. A
// QUV_API_BASE is returned as typed, less trailing "/", when it passes
// ValidateHTTP; its error otherwise. An unknown QUV_ENV fails as Bases does.
[[nodiscard]] Result<std::string> APIBaseWithDefault(std::string_view def);

struct Environment {
  std::string Name;  // "prod" or "dev"
  std::string APIBase;
};

// The environment of that name (trimmed, any case; empty means "prod").
// Fails with "unknown env %q (want dev or prod)" quoting the name as given.
[[nodiscard]] Result<Environment> Bases(std::string_view name);

// Accepts a base that starts with "https://" and whose host (without port,
// any case) is one of the two API hosts. A base with user information
// ("user:password@") fails with a message that does not repeat it. Port,
// path and query are not checked.
[[nodiscard]] Status ValidateHTTP(std::string_view base);

// The variable's value without surrounding white space, or `def` when that
// is empty.
std::string envOr(std::string_view name, std::string_view def);

}  // namespace quv::quvenv

#endif  // QUV_INTERNAL_QUVENV_API_BASE_H_
