// Percent-encoding of URL path segments.
#ifndef QUV_INTERNAL_BASE_URL_H_
#define QUV_INTERNAL_BASE_URL_H_

#include <string>
#include <string_view>
#include <vector>

namespace quv {

// `segment` percent-encoded (RFC 3986 §2.1, upper-case hex) so that it stays
// one path segment: letters, digits, "-", "_", ".", "~" and the sub-delims
// "$", "&", "+", ":", "=", "@" stay; "/", ";", ",", "?" and every other
// byte are escaped. A segment of "." or ".." is written "%2E" or "%2E%2E"
// so that it cannot move the path.
std::string PathEscape(std::string_view segment);

// The user information (a user name and password) that a URL text such as
// a proxy setting carries: what lies between its "://" (or its start, when
// it has none) and its last "@"; empty when it has no "@". Malformed texts
// included: the part is found without parsing the rest.
std::string_view URLUserInfo(std::string_view url);

// `text` with every credential of a URL in it replaced by "[redacted]":
// each of `urls`' user information wherever it occurs (so that a setting
// too malformed to read as a URL is still covered), and the user
// information of every "scheme://user:password@host" in the text.
std::string RedactURLCredentials(std::string_view text,
                                 const std::vector<std::string>& urls = {});

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_URL_H_
