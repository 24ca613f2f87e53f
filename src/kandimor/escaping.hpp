// Writing ids and values into request addresses and queries, and reading
// the parts of an address the client is handed.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::kandimor {

// `value` (UTF-8) written as exactly one path segment of a URL: characters
// outside RFC 3986 pchar become %XX escapes of their bytes, a valid escape
// already present is kept (storage keys come back escaped and must reach
// the service as it gave them), and a stray "%" becomes "%25".
std::string path_segment(std::string_view value);

// Whether a segment so written is "." or "..", plain or escaped in either
// case of hex. Escaping cannot make such a segment safe: the HTTP client
// decodes "%2E" before it sends, and RFC 3986 takes it for "." anyway, so
// the request would climb to another endpoint. Callers refuse it.
bool is_dot_segment(std::string_view segment);

// The scheme of a URL as RFC 3986 reads it (a letter, then letters, digits,
// "+", "-" or ".", ended by ":"); empty when the URL starts with none.
std::string_view url_scheme(std::string_view url);

// Whether a URL with a scheme names a host: "//" right after the scheme,
// then an authority whose host, without user info and port, is not empty.
bool url_has_host(std::string_view url);

// `value` as one single-quoted string of the element-group filter
// language: backslash and quote are escaped, so nothing in the value can end
// the string or change the expression around it.
std::string quoted_filter_string(std::string_view value);

}  // namespace ostrel::kandimor
