// Percent-encoding of URL path segments.
#ifndef QUV_INTERNAL_BASE_URL_H_
#define QUV_INTERNAL_BASE_URL_H_

#include <string>
#include <string_view>

namespace quv {

// `segment` percent-encoded (RFC 3986 §2.1, upper-case hex) so that it stays
// one path segment: letters, digits, "-", "_", ".", "~" and the sub-delims
// "$", "&", "+", ":", "=", "@" stay; "/", ";", ",", "?" and every other
// byte are escaped. A segment of "." or ".." is written "%2E" or "%2E%2E"
// so that it cannot move the path.
std::string PathEscape(std::string_view segment);

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_URL_H_
