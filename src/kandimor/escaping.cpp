#include "kandimor/escaping.hpp"

#include <cctype>

namespace ostrel::kandimor {
namespace {

bool is_pchar(unsigned char ch) {
    if (std::isalnum(ch)) return true;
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

bool is_hex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

void append_escape(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}  // namespace

std::string path_segment(std::string_view value) {
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto ch = static_cast<unsigned char>(value[i]);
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

std::string quoted_filter_string(std::string_view value) {
    std::string out = "'";
    for (char ch : value) {
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    out += '\'';
    return out;
}

}  // namespace ostrel::kandimor
