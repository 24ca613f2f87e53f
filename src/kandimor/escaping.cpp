/*
 * Escapes text for URL paths and filter strings, and picks the scheme and host out of a URL. The
 * functions keep no state and work on bytes, so a multi-byte UTF-8 character is escaped one byte
 * at a time. For a path, path_segment writes the text first and is_dot_segment then judges the
 * written form. url_has_host starts from url_scheme, whose result is a view into its argument and
 * is valid only while that text lives.
 */
#include "kandimor/escaping.hpp"

namespace ostrel::kandimor {
namespace {

// ASCII only: <cctype> follows the process locale, in which a byte of a
// UTF-8 sequence may count as a letter and would be left unescaped.
bool is_ascii_alnum(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

// "/", "?", "#" and "%" are absent on purpose: the first three would end the segment, and
// path_segment handles "%" itself.
bool is_pchar(unsigned char ch) {
    if (is_ascii_alnum(ch)) return true;
    switch (ch) {
        case '-': case '.': case '_': case '~':                       // unreserved
        case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
        case '*': case '+': case ',': case ';': case '=':
        case ':': case '@':
            return true;
        default:
            return false;
    }
}

bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

void append_escape(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}  // namespace

std::string path_segment(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto ch = static_cast<unsigned char>(value[i]);
        // The bound makes sure both hex digits exist. "a%2Fb" stays as it is, while "%zz" becomes
        // "%25zz" and a trailing "%2" becomes "%252".
        if (ch == '%' && i + 2 < value.size() && is_hex(value[i + 1]) && is_hex(value[i + 2])) {
            out.append(value.substr(i, 3));
            i += 2;
        } else if (is_pchar(ch)) {
            out += static_cast<char>(ch);
        } else {
            append_escape(out, ch);
        }
    }
    return out;
}

// Counts dots in either form: ".%2E" counts two and is refused, "..." counts three and is not, and
// an empty segment counts none.
bool is_dot_segment(std::string_view segment) {
    std::size_t dots = 0;
    for (std::size_t i = 0; i < segment.size(); ++dots) {
        if (segment[i] == '.') {
            i += 1;
        } else if (segment.substr(i, 3) == "%2E" || segment.substr(i, 3) == "%2e") {
            i += 3;
        } else {
            return false;
        }
    }
    return dots == 1 || dots == 2;
}

std::string_view url_scheme(std::string_view url) {
    auto is_alpha = [](unsigned char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
    if (url.empty() || !is_alpha(static_cast<unsigned char>(url[0]))) return {};
    for (std::size_t i = 1; i < url.size(); ++i) {
        auto ch = static_cast<unsigned char>(url[i]);
        if (ch == ':') return url.substr(0, i);
        if (!is_ascii_alnum(ch) && ch != '+' && ch != '-' && ch != '.') return {};
    }
    return {};
}

bool url_has_host(std::string_view url) {
    std::string_view scheme = url_scheme(url);
    if (scheme.empty()) return false;
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the user info, so "user:pw@host:80" leaves "host:80".
    std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host.front() == '[') {
        // An IP literal holds ":" of its own; an unclosed one names nothing.
        std::size_t close = host.find(']');
        // "[]" has its bracket at index 1 and so names no host.
        return close != std::string_view::npos && close > 1;
    }
    return !host.substr(0, host.find(':')).empty();
}

std::string quoted_filter_string(std::string_view value) {
    std::string out = "'";
    for (char ch : value) {
        // The backslash needs escaping too, or a value ending in one would cancel the closing
        // quote.
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    out += '\'';
    return out;
}

}  // namespace ostrel::kandimor
