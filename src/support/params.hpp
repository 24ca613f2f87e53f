// Parameter lists known at compile time, so a body reaches its bound
// arguments by position, with the position worked out by the compiler from
// the very text that the member table gives the function.
//
//   constexpr Params kInit{"(self, label: 'str', value: 'Union[str, float]' = None, *, "
//                          "prefix: 'str' = '')"};
//
//   py::object item_init(Call& c) {
//       set_attr(c.self(), "label"_n, c[kInit["label"]]);    // slot 1, no lookup at run time
//       set_attr(c.self(), "prefix"_n, c[kInit["prefix"]]);  // slot 3
//       ...
//   }
//   ... method("__init__", kInit, item_init, "doc") ...
//
// kInit["name"] is evaluated by the compiler (consteval): a name that is not
// a parameter of the list fails the build. Positions follow the order in
// which a Call holds its slots (the order of a code object's variables):
// positional parameters, keyword-only ones, then *args, then **kwargs.
// A Params converts to the signature text wherever the member table wants
// one, so a function's parameters are written once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// A bound argument's position in a Call.
struct Arg {
    std::size_t index;
};

struct Params {
    std::string_view text;

    consteval Params(const char* signature) : text(signature) {}

    operator std::string() const { return std::string(text); }

private:
    static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
    static constexpr int kPositional = 0, kKeywordOnly = 1, kVarPositional = 2, kVarKeyword = 3;

    static constexpr bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

    static constexpr std::string_view trim(std::string_view s) {
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
        while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
        return s;
    }

    // The parameter's name: up to its annotation, default or the end.
    static constexpr std::string_view name_of(std::string_view s) {
        std::size_t end = 0;
        while (end < s.size() && s[end] != ':' && s[end] != '=' && !is_space(s[end])) ++end;
        return s.substr(0, end);
    }

    // Calls visit(name, kind) for each parameter, in the order written.
    template <typename Visit>
    constexpr void for_each(Visit visit) const {
        std::string_view s = text;
        std::size_t open = s.find('(');
        if (open == std::string_view::npos) throw "no parameter list";
        s.remove_prefix(open + 1);
        bool keyword_only = false;
        int depth = 0;
        char quote = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char ch = s[i];
            if (quote) {
                if (ch == '\\') ++i;
                else if (ch == quote) quote = 0;
                continue;
            }
            if (ch == '\'' || ch == '"') {
                quote = ch;
                continue;
            }
            if (ch == '(' || ch == '[' || ch == '{') {
                ++depth;
                continue;
            }
            bool closes = ch == ')' || ch == ']' || ch == '}';
            if (closes && depth > 0) {
                --depth;
                continue;
            }
            if (depth == 0 && (ch == ',' || ch == ')')) {
                std::string_view part = trim(s.substr(start, i - start));
                start = i + 1;
                if (part == "*") {
                    keyword_only = true;
                } else if (part.starts_with("**")) {
                    visit(name_of(part.substr(2)), kVarKeyword);
                } else if (part.starts_with("*")) {
                    visit(name_of(part.substr(1)), kVarPositional);
                    keyword_only = true;
                } else if (!part.empty() && part != "/") {
                    visit(name_of(part), keyword_only ? kKeywordOnly : kPositional);
                }
                if (ch == ')') return;
            }
        }
        throw "unclosed parameter list";
    }

public:
    // The slot of the named parameter; not a parameter: a compile error.
    // It stands below the helpers it uses: clang evaluates it at compile
    // time only where their bodies were parsed first.
    consteval Arg operator[](std::string_view name) const {
        std::size_t positional = 0, keyword_only = 0;
        bool var_positional = false;
        // First pass: how many of each kind.
        for_each([&](std::string_view, int kind) {
            if (kind == kPositional) ++positional;
            else if (kind == kKeywordOnly) ++keyword_only;
            else if (kind == kVarPositional) var_positional = true;
        });
        std::size_t seen_positional = 0, seen_keyword_only = 0;
        std::size_t found = kMissing;
        for_each([&](std::string_view param, int kind) {
            std::size_t index = 0;
            if (kind == kPositional) index = seen_positional++;
            else if (kind == kKeywordOnly) index = positional + seen_keyword_only++;
            else if (kind == kVarPositional) index = positional + keyword_only;
            else index = positional + keyword_only + (var_positional ? 1 : 0);
            if (param == name) found = index;
        });
        if (found == kMissing) throw "not a parameter of this list";
        return Arg{found};
    }
};

}  // namespace ostrel
