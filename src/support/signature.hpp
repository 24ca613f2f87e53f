// Parameter lists written as Python writes them.
//
// Every function a module defines states its signature as the text a `def`
// statement would carry, e.g.
//     "(self, url: 'str', *, limit: 'int' = None) -> 'dict'"
// The text is parsed once, when the function object is made. Annotations
// are kept as texts and never evaluated (a quoted annotation loses its
// quotes, an unquoted one is kept as written). Default values are kept as
// their source texts; the function layer turns them into objects, either
// as Python literals or, for a `{key}` placeholder, as an object computed
// by the module when the class is created.
//
// Supported: positional-or-keyword parameters, a bare `*`, `*args`,
// keyword-only parameters and `**kwargs`. Positional-only parameters are
// not used by any module and are rejected.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class ParamKind { PositionalOrKeyword, KeywordOnly, VarPositional, VarKeyword };

struct Param {
    std::string name;
    ParamKind kind;
    std::optional<std::string> annotation;
    std::optional<std::string> default_text;
};

// Parameters are held in the order a code object lists its variables:
// positional ones, keyword-only ones, then *args, then **kwargs.
struct Signature {
    std::vector<Param> params;
    std::optional<std::string> return_annotation;
    std::size_t positional_count = 0;
    std::size_t keyword_only_count = 0;
    bool has_var_positional = false;
    bool has_var_keyword = false;

    // Index of a parameter in `params`, or -1.
    int index_of(std::string_view name) const;
};

// Throws std::invalid_argument naming the fault for a malformed text.
Signature parse_signature(std::string_view text);

}  // namespace ostrel
