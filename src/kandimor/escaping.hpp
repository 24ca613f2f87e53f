// Writing ids and values into request addresses and queries.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::kandimor {

// `value` (UTF-8) written as exactly one path segment of a URL: characters
// outside RFC 3986 pchar become %XX escapes of their bytes, a valid escape
// already present is kept (storage keys come back escaped and must reach
// the service as it gave them), a stray "%" becomes "%25", and a whole "."
// or ".." segment is escaped so that it cannot climb the path.
std::string path_segment(std::string_view value);

// `value` as one single-quoted string of the element-group filter
// language: backslash and quote are escaped, so nothing in the value can end
// the string or change the expression around it.
std::string quoted_filter_string(std::string_view value);

}  // namespace ostrel::kandimor
