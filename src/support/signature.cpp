/*
 * Parses the text of a Python parameter list into a Signature without touching the interpreter.
 * parse_signature finds the closing parenthesis, reads what follows as the return annotation,
 * splits the inside at its commas, and cuts each part into name, annotation and default. One
 * scanner that knows quotes and brackets finds every one of these cut points. The pieces are views
 * into the caller's text until they are copied into a Param. A malformed text ends in
 * std::invalid_argument, which quotes the whole signature.
 */
#include "support/signature.hpp"

#include <cctype>
#include <stdexcept>

namespace ostrel {
namespace {

// The casts matter: std::isspace is undefined for a negative char, which a byte of non-ASCII text
// can be.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void fail(std::string_view text, const std::string& why) {
    throw std::invalid_argument("bad signature " + std::string(text) + ": " + why);
}

// Position of the first `stop` character at nesting depth zero and outside
// quotes, or npos.
std::size_t find_top_level(std::string_view s, std::string_view stops) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (quote) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (ch == '\\') ++i;
            else if (ch == quote) quote = 0;
            continue;
        }
        // Tested before the depth changes, so a closing bracket can itself be the stop. Searching
        // "a=(1, 2))" for ")" goes to depth 1 and back to 0 at the inner pair, then returns 8, the
        // last character.
        if (depth == 0 && stops.find(ch) != std::string_view::npos) return i;
        if (ch == '\'' || ch == '"') quote = ch;
        else if (ch == '(' || ch == '[' || ch == '{') ++depth;
        else if (ch == ')' || ch == ']' || ch == '}') --depth;
    }
    return std::string_view::npos;
}

// A trailing comma leaves only blanks and adds no part, so "a, b," gives two. An empty place
// between commas does give an empty part, which parse_signature then refuses as a bad name.
std::vector<std::string_view> split_top_level(std::string_view s) {
    std::vector<std::string_view> parts;
    while (!trim(s).empty()) {
        std::size_t comma = find_top_level(s, ",");
        parts.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return parts;
}

// 'text' or "text" loses its quotes (simple escapes resolved); anything
// else is kept as written.
std::string annotation_text(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            // A backslash goes and the character after it stays as it is. The bound keeps a
            // backslash that stands right before the closing quote as text, so the closing quote
            // is never copied.
            if (s[i] == '\\' && i + 2 < s.size()) ++i;
            out += s[i];
        }
        return out;
    }
    return std::string(s);
}

bool is_identifier(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
    for (char ch : s)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
    return true;
}

}  // namespace

int Signature::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return static_cast<int>(i);
    return -1;
}

Signature parse_signature(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty() || s.front() != '(') fail(text, "must start with '('");
    // The position counts from after the "(", so the ")" stands at close + 1 in s. For "(a, b) ->
    // 'c'" close is 4: the inside is the 4 characters from 1, and the rest starts at 6.
    std::size_t close = find_top_level(s.substr(1), ")");
    if (close == std::string_view::npos) fail(text, "missing ')'");
    std::string_view inner = s.substr(1, close);
    std::string_view rest = trim(s.substr(close + 2));

    Signature sig;
    if (!rest.empty()) {
        if (rest.substr(0, 2) != "->") fail(text, "unexpected text after ')'");
        sig.return_annotation = annotation_text(rest.substr(2));
    }

    std::vector<Param> positional, keyword_only;
    std::optional<Param> var_positional, var_keyword;
    bool after_star = false;
    bool seen_default = false;
    for (std::string_view part : split_top_level(inner)) {
        if (var_keyword) fail(text, "parameter after **kwargs");
        Param p;
        // The default is cut off before the colon is looked for, so a colon in the default cannot
        // be taken for the annotation's. "limit: 'int' = None" gives the default None, then the
        // annotation int and the name limit.
        std::size_t eq = find_top_level(part, "=");
        std::string_view head = trim(part.substr(0, eq));
        if (eq != std::string_view::npos) p.default_text = std::string(trim(part.substr(eq + 1)));
        std::size_t colon = find_top_level(head, ":");
        if (colon != std::string_view::npos) {
            p.annotation = annotation_text(head.substr(colon + 1));
            head = trim(head.substr(0, colon));
        }
        if (head == "/") fail(text, "positional-only parameters are not supported");
        // A bare star makes no parameter; it only turns the plain names after it into keyword-only
        // ones. It shares its flag with *args, so a list can hold one or the other.
        if (head == "*") {
            if (after_star) fail(text, "two '*' markers");
            after_star = true;
            continue;
        }
        // Two stars are tested first, since "**kwargs" also begins with one.
        if (head.substr(0, 2) == "**") {
            p.kind = ParamKind::VarKeyword;
            p.name = std::string(head.substr(2));
        } else if (head.substr(0, 1) == "*") {
            if (after_star) fail(text, "two '*' markers");
            after_star = true;
            p.kind = ParamKind::VarPositional;
            p.name = std::string(head.substr(1));
        } else {
            p.kind = after_star ? ParamKind::KeywordOnly : ParamKind::PositionalOrKeyword;
            p.name = std::string(head);
        }
        // This also catches an empty name, as a lone "**" or an empty part between commas leaves.
        if (!is_identifier(p.name)) fail(text, "bad parameter name '" + p.name + "'");
        bool variadic = p.kind == ParamKind::VarPositional || p.kind == ParamKind::VarKeyword;
        if (variadic && p.default_text) fail(text, "*args and **kwargs take no default");
        // Only positional parameters are held to this order. Keyword-only ones may mix freely, so
        // "(*, a=1, b)" passes.
        if (p.kind == ParamKind::PositionalOrKeyword) {
            if (p.default_text) seen_default = true;
            else if (seen_default) fail(text, "parameter without a default follows one with a default");
        }
        switch (p.kind) {
            case ParamKind::PositionalOrKeyword: positional.push_back(std::move(p)); break;
            case ParamKind::KeywordOnly: keyword_only.push_back(std::move(p)); break;
            case ParamKind::VarPositional: var_positional = std::move(p); break;
            case ParamKind::VarKeyword: var_keyword = std::move(p); break;
        }
    }

    sig.positional_count = positional.size();
    sig.keyword_only_count = keyword_only.size();
    sig.has_var_positional = var_positional.has_value();
    sig.has_var_keyword = var_keyword.has_value();
    // Joining the groups here gives the order Signature promises, whatever order the text had:
    // "(a, *args, b=1, **kw)" becomes a, b, args, kw, with both counts 1.
    for (auto& p : positional) sig.params.push_back(std::move(p));
    for (auto& p : keyword_only) sig.params.push_back(std::move(p));
    if (var_positional) sig.params.push_back(std::move(*var_positional));
    if (var_keyword) sig.params.push_back(std::move(*var_keyword));
    // Checked after the groups are joined, so that a clash between groups, as in "(a, *a)", is
    // found too.
    for (std::size_t i = 0; i < sig.params.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (sig.params[i].name == sig.params[j].name)
                fail(text, "duplicate parameter '" + sig.params[i].name + "'");
    return sig;
}

}  // namespace ostrel
