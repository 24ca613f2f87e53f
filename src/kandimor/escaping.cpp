#include "kandimor/escaping.hpp"

namespace ostrel::kandimor {
namespace {

// ASCII only: <cctype> follows the process locale, in which a byte of a
// UTF-8 sequence may count as a letter and would be left unescaped.
bool is_ascii_alnum(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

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
