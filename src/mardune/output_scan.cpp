// The result-file scan: a small backtracking matcher for the block patterns,
// the coordinate pattern worked out by hand, and the line and field splits.
#include "mardune/output_scan.hpp"

#include <Python.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <string_view>

namespace ostrel::mardune::scan {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// ---- characters, as the interpreter classes them -----------------------------

// The interpreter's own tables decide: \s of a str pattern and str.split() is
// Py_UNICODE_ISSPACE, a line end of str.splitlines() Py_UNICODE_ISLINEBREAK,
// \d of a str pattern Py_UNICODE_ISDECIMAL. The first 256 code points are
// looked up once.
enum : std::uint8_t { kSpace = 1, kLineBreak = 2, kDecimal = 4 };

const std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> made{};
    for (Py_UCS4 c = 0; c < 256; ++c)
        made[c] = (Py_UNICODE_ISSPACE(c) ? kSpace : 0) | (Py_UNICODE_ISLINEBREAK(c) ? kLineBreak : 0) |
                  (Py_UNICODE_ISDECIMAL(c) ? kDecimal : 0);
    return made;
}();

inline bool is_space(std::uint32_t c) { return c < 256 ? kClasses[c] & kSpace : Py_UNICODE_ISSPACE(c); }
inline bool is_line_break(std::uint32_t c) {
    return c < 256 ? kClasses[c] & kLineBreak : Py_UNICODE_ISLINEBREAK(c);
}
inline bool is_decimal(std::uint32_t c) { return c < 256 ? kClasses[c] & kDecimal : Py_UNICODE_ISDECIMAL(c); }

// ---- the block patterns -----------------------------------------------------------

// One step of a pattern. Every pattern but the coordinate one starts with a
// literal, and every lazy `.*?` in them (all under DOTALL) is followed by a
// line break and a literal: `.*?(?:\r\n|\n|\r)<stop>`.
enum class Op : std::uint8_t {
    Lit,          // the literal `text`
    Break,        // (?:\r\n|\n|\r)
    Space,        // \s
    Spaces,       // \s*
    SpacesPlus,   // \s+
    Decimals,     // \d+
    Digits,       // [0-9]+
    Blanks,       // [ \t]*
    Lazy,         // .*? up to a line break and `text`; never over `fence` when one is given
    Open,         // start of group `group`
    Close,        // end of group `group`
    Optional,     // (?: ... )? around group `group`; `skip` is the step after it
    EndOptional,  // its end
    End,
};

struct Step {
    Op op;
    std::string_view text = {};
    int group = -1;
    std::string_view fence = {};
    int skip = 0;
};

using Pattern = std::vector<Step>;

Step lit(std::string_view text) { return {Op::Lit, text}; }
Step lazy(std::string_view stop, std::string_view fence = {}) { return {Op::Lazy, stop, -1, fence}; }
Step open(int group) { return {Op::Open, {}, group}; }
Step close(int group) { return {Op::Close, {}, group}; }
const Step kBreak{Op::Break}, kSpace1{Op::Space}, kSpaces{Op::Spaces}, kSpacesPlus{Op::SpacesPlus},
    kDecimals{Op::Decimals}, kDigits{Op::Digits}, kBlanks{Op::Blanks}, kEnd{Op::End};

// <head>(?:\r\n|\n|\r)(?P<0>.*?)(?:\r\n|\n|\r)<tail>, and a line break after
// the tail where `closed`.
Pattern block(std::string_view head, std::string_view tail, bool closed) {
    Pattern p{lit(head), kBreak, open(0), lazy(tail), close(0), kBreak, lit(tail)};
    if (closed) p.push_back(kBreak);
    p.push_back(kEnd);
    return p;
}

// Groups of the patterns below, numbered in the order they open.
enum { kGroup0 = 0, kGroup1 = 1, kGroup2 = 2, kGroups = 3 };

const Pattern kResults = block("[Results]", "[End of Results]", false);
const Pattern kVertical = block("[Vertical]", "[End of Vertical]", false);
const Pattern kDepths = block("[Depths]", "[End of Depths]", true);
const Pattern kLeakages = block("[Leakages]", "[End of Leakages]", true);
const Pattern kDrainedLayers = block("[Drained Layers]", "[End of Drained Layers]", true);

// Groups: 0 time_step_count, 1 load_step_count, 2 data.
const Pattern kTimeSettlement{
    lit("[Time-Settlement per Load]"), kBreak,
    kSpaces, open(0), kDecimals, close(0), kSpacesPlus, lit("="), kSpacesPlus,
    lit("Time"), kSpace1, lit("step"), kSpace1, lit("count"), kSpaces, kBreak,
    kSpaces, open(1), kDecimals, close(1), kSpacesPlus, lit("="), kSpacesPlus,
    lit("Load"), kSpace1, lit("step"), kSpace1, lit("count"), kSpaces, kBreak,
    open(2), lazy("[End of Time-Settlement per Load]"), close(2), kBreak,
    lit("[End of Time-Settlement per Load]"), kEnd};

// Groups: 0 headers, 1 data.
const Pattern kStresses{
    lit("[Stresses]"), kBreak, lit("[Column Indication]"), kBreak,
    open(0), lazy("[End of Column Indication]"), close(0), kBreak, lit("[End of Column Indication]"), kBreak,
    lit("[Stress Data]"), kBreak,
    kSpaces, kDigits, kSpacesPlus, lit("="), kSpacesPlus, lit("Depth step count"), kBlanks, kBreak,
    open(1), lazy("[End of Stress Data]"), close(1), kBreak, lit("[End of Stress Data]"), kBreak,
    lit("[End of Stresses]"), kEnd};

// Groups: 0 headers, 1 data.
const Pattern kTimeDependent{
    lit("[Time-dependent Data]"), kBreak, lit("[Column Indication]"), kBreak,
    open(0), lazy("[End of Column Indication]"), close(0), kBreak, lit("[End of Column Indication]"), kBreak,
    open(1), lazy("[End of Time dependent Data]"), close(1), kBreak, lit("[End of Time dependent Data]"), kEnd};

// Groups: 0 time, 1 data.
const Pattern kDataAtTime{
    lit("[Vertical Data at Time]"), kBreak,
    kSpaces, open(0), kDecimals, lit("."), kDecimals, close(0), kSpacesPlus, lit("="), kSpacesPlus,
    lit("Time"), kSpace1, lit("in"), kSpace1, lit("days"), kBreak,
    open(1), lazy("[End of Vertical Data at Time]"), close(1), kBreak, lit("[End of Vertical Data at Time]"), kEnd};

// Groups: 0 headers, 1 data (unset for a block without rows). No part of a
// match runs over the end line of its block.
constexpr std::string_view kResidualEnd = "[END OF RESIDUAL SETTLEMENT DATA]";
const Pattern kResidual = [] {
    Pattern p{
        lit("[RESIDUAL SETTLEMENTS]"), kBreak, lit("[Column Indication]"), kBreak,
        open(0), lazy("[End of Column Indication]", kResidualEnd), close(0), kBreak,
        lit("[End of Column Indication]"), kBreak,
        lit("[DATA COUNT]"), kBreak, lazy("[END OF DATA COUNT]", kResidualEnd), kBreak, lit("[END OF DATA COUNT]"), kBreak,
        lit("[RESIDUAL SETTLEMENT DATA]"), kBreak,
        Step{Op::Optional, {}, 1}, open(1), lazy(kResidualEnd, kResidualEnd), close(1), kBreak, Step{Op::EndOptional},
        lit(kResidualEnd), kEnd};
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i].op == Op::Optional)
            for (std::size_t j = i; j < p.size(); ++j)
                if (p[j].op == Op::EndOptional) {
                    p[i].skip = static_cast<int>(j + 1);
                    break;
                }
    return p;
}();

constexpr std::size_t kMaxSteps = 64;

struct Match {
    std::size_t begin = 0, end = 0;
    std::array<Span, kGroups> groups{};
    std::array<bool, kGroups> set{};
};

// A search of one pattern through one text, as re's search() and finditer()
// make it: tried at each place where the pattern's first literal stands,
// every alternative and repeat in the engine's order.
template <typename Ch>
class Matcher {
public:
    Matcher(const Ch* s, std::size_t n, const Pattern& pattern) : s_(s), n_(n), p_(pattern) {}

    // The first match that starts at `from` or later.
    bool search(std::size_t from, Match& m) {
        std::string_view first = p_[0].text;
        for (std::size_t at = find(first, from, first_); at != npos; at = find(first, at + 1, first_)) {
            m_.set.fill(false);
            if (step(0, at)) {
                m = m_;
                m.begin = at;
                return true;
            }
        }
        return false;
    }

private:
    // Where a literal is found from `from` on; each search remembers its
    // last answer, which holds for any later start up to the place found,
    // so that repeated searches through a long text stay linear.
    struct Memo {
        std::size_t from = npos, found = npos;
    };

    std::size_t find(std::string_view literal, std::size_t from, Memo& memo) {
        if (memo.from != npos && from >= memo.from && from <= memo.found) return memo.found;
        std::size_t found = find_literal(literal, from);
        memo = {from, found};
        return found;
    }

    std::size_t find_literal(std::string_view literal, std::size_t from) const {
        if (from > n_ || literal.size() > n_ - from) return npos;
        if constexpr (sizeof(Ch) == 1) {
            return std::string_view(reinterpret_cast<const char*>(s_), n_).find(literal, from);
        } else {
            const Ch head = static_cast<unsigned char>(literal[0]);
            const Ch* last = s_ + (n_ - literal.size()) + 1;
            for (const Ch* at = std::find(s_ + from, last, head); at < last; at = std::find(at + 1, last, head))
                if (starts(static_cast<std::size_t>(at - s_), literal)) return static_cast<std::size_t>(at - s_);
            return npos;
        }
    }

    bool starts(std::size_t pos, std::string_view literal) const {
        if (literal.size() > n_ - pos) return false;
        for (std::size_t i = 0; i < literal.size(); ++i)
            if (s_[pos + i] != static_cast<unsigned char>(literal[i])) return false;
        return true;
    }

    bool in_run(Op op, std::uint32_t c) const {
        switch (op) {
            case Op::Spaces:
            case Op::SpacesPlus: return is_space(c);
            case Op::Decimals: return is_decimal(c);
            case Op::Digits: return c >= '0' && c <= '9';
            default: return c == ' ' || c == '\t';  // Blanks
        }
    }

    // Whether the pattern matches from step `i` at `pos`; sets end_ and the
    // groups of the match found.
    bool step(std::size_t i, std::size_t pos) {
        const Step& st = p_[i];
        switch (st.op) {
            case Op::End:
                m_.end = pos;
                return true;
            case Op::Lit:
                return starts(pos, st.text) && step(i + 1, pos + st.text.size());
            case Op::Break:
                if (pos >= n_) return false;
                if (s_[pos] == '\r')
                    return (pos + 1 < n_ && s_[pos + 1] == '\n' && step(i + 1, pos + 2)) || step(i + 1, pos + 1);
                return s_[pos] == '\n' && step(i + 1, pos + 1);
            case Op::Space:
                return pos < n_ && is_space(s_[pos]) && step(i + 1, pos + 1);
            case Op::Spaces:
            case Op::SpacesPlus:
            case Op::Decimals:
            case Op::Digits:
            case Op::Blanks: {
                // Greedy: the longest run first, then one shorter each time.
                std::size_t run = pos;
                while (run < n_ && in_run(st.op, s_[run])) ++run;
                std::size_t least = (st.op == Op::Spaces || st.op == Op::Blanks) ? pos : pos + 1;
                for (std::size_t k = run; k >= least && k != npos; --k) {
                    if (step(i + 1, k)) return true;
                    if (k == 0) break;
                }
                return false;
            }
            case Op::Open:
                m_.groups[st.group].begin = pos;
                m_.set[st.group] = true;
                return step(i + 1, pos);
            case Op::Close:
                m_.groups[st.group].end = pos;
                return step(i + 1, pos);
            case Op::Optional:
                if (step(i + 1, pos)) return true;
                m_.set[st.group] = false;
                return step(static_cast<std::size_t>(st.skip), pos);
            case Op::EndOptional:
                return step(i + 1, pos);
            case Op::Lazy: {
                // The shortest run first. What follows starts with a line
                // break and the stop literal, so only the places just before
                // an occurrence of the literal can succeed: CR LF two places
                // before it, then LF or CR one place before.
                std::size_t limit = n_;
                if (!st.fence.empty()) limit = std::min(n_, find(st.fence, pos, fences_[i]));
                for (std::size_t q = find(st.text, pos + 1, stops_[i]); q != npos && q <= limit + 2;
                     q = find(st.text, q + 1, stops_[i])) {
                    if (q >= pos + 2 && q - 2 <= limit && s_[q - 2] == '\r' && s_[q - 1] == '\n' && step(i + 1, q - 2))
                        return true;
                    if (q - 1 <= limit && (s_[q - 1] == '\n' || s_[q - 1] == '\r') && step(i + 1, q - 1)) return true;
                }
                return false;
            }
        }
        return false;
    }

    const Ch* s_;
    std::size_t n_;
    const Pattern& p_;
    Match m_;
    Memo first_;
    std::array<Memo, kMaxSteps> stops_{}, fences_{};
};

// ---- the coordinate pattern ----------------------------------------------------------

// `(?P<coordinate>.*?)\s+=\s+ (?P<axes>[X|Z])\sco-ordinate`, without DOTALL.
// Tried at every place, with a lazy start, it would cost the square of the
// line length; worked out instead:
//  - the part after the lazy group matches at j when the run of whitespace
//    from j ends at "=", the run after "=" is at least two long and ends in
//    a space, followed by X, | or Z, one whitespace and "co-ordinate" (a
//    greedy run given back one place at a time admits no other split);
//  - the first such j at or after the search start belongs to the match; it
//    starts at the search start, or after the last LF before j when there
//    is one (the lazy group takes no LF, so no earlier start reaches j, and
//    none reaches an earlier one).
constexpr std::string_view kCoordinateWord = "co-ordinate";

template <typename Ch>
bool next_coordinate(const Ch* s, std::size_t n, std::size_t from, Coordinate& found, std::size_t& end) {
    for (std::size_t eq = from + 1; eq < n; ++eq) {
        if (s[eq] != '=' || !is_space(s[eq - 1])) continue;
        std::size_t c = eq + 1;
        while (c < n && is_space(s[c])) ++c;
        if (c - (eq + 1) < 2 || s[c - 1] != ' ') continue;
        if (c + 2 + kCoordinateWord.size() > n) continue;
        if (s[c] != 'X' && s[c] != 'Z' && s[c] != '|') continue;
        if (!is_space(s[c + 1])) continue;
        bool word = true;
        for (std::size_t k = 0; k < kCoordinateWord.size() && word; ++k)
            word = s[c + 2 + k] == static_cast<unsigned char>(kCoordinateWord[k]);
        if (!word) continue;
        std::size_t j = eq - 1;
        while (j > from && is_space(s[j - 1])) --j;
        std::size_t start = from;
        for (std::size_t k = j; k > from; --k)
            if (s[k - 1] == '\n') {
                start = k;
                break;
            }
        found = Coordinate{{start, j}, static_cast<std::uint32_t>(s[c])};
        end = c + 2 + kCoordinateWord.size();
        return true;
    }
    return false;
}

// ---- lines and fields ------------------------------------------------------------------

// str.splitlines() of text[span]: CR LF is one line end.
template <typename Ch>
void split_lines(const Ch* s, Span span, std::vector<Span>& lines) {
    std::size_t i = span.begin;
    while (i < span.end) {
        std::size_t j = i;
        while (j < span.end && !is_line_break(s[j])) ++j;
        std::size_t eol = j;
        if (j < span.end) j += (s[j] == '\r' && j + 1 < span.end && s[j + 1] == '\n') ? 2 : 1;
        lines.push_back({i, eol});
        i = j;
    }
}

// str.split() of text[span], as a new row of the table.
template <typename Ch>
void split_fields(const Ch* s, Span span, Table& table) {
    std::size_t i = span.begin;
    for (;;) {
        while (i < span.end && is_space(s[i])) ++i;
        if (i == span.end) break;
        std::size_t j = i;
        while (j < span.end && !is_space(s[j])) ++j;
        table.fields.push_back({i, j});
        i = j;
    }
    table.first.push_back(table.fields.size());
}

template <typename Ch>
void split_rows(const Ch* s, Span span, Table& table, std::vector<Span>& scratch) {
    scratch.clear();
    split_lines(s, span, scratch);
    for (const Span& line : scratch) split_fields(s, line, table);
}

// ---- the scans -----------------------------------------------------------------------------

template <typename Ch>
bool find_results_in(const Ch* s, std::size_t n, Span& block) {
    Match m;
    if (!Matcher<Ch>(s, n, kResults).search(0, m)) return false;
    block = {m.begin, m.end};
    return true;
}

template <typename Ch>
std::vector<Span> find_verticals_in(const Ch* s, std::size_t n) {
    std::vector<Span> blocks;
    Matcher<Ch> matcher(s, n, kVertical);
    Match m;
    for (std::size_t from = 0; matcher.search(from, m); from = m.end) blocks.push_back({m.begin, m.end});
    return blocks;
}

// The lines after the first of the data of the first block of a pattern.
template <typename Ch>
void block_lines(const Ch* s, std::size_t n, const Pattern& pattern, std::vector<Span>& lines) {
    Match m;
    if (!Matcher<Ch>(s, n, pattern).search(0, m)) return;
    split_lines(s, m.groups[kGroup0], lines);
    if (!lines.empty()) lines.erase(lines.begin());
}

template <typename Ch>
void scan_vertical_in(const Ch* s, std::size_t n, VerticalScan& v) {
    std::vector<Span> scratch;
    Coordinate coordinate;
    for (std::size_t from = 0, end = 0; next_coordinate(s, n, from, coordinate, end); from = end)
        v.coordinates.push_back(coordinate);
    block_lines(s, n, kDepths, v.depths);
    block_lines(s, n, kLeakages, v.leakages);
    block_lines(s, n, kDrainedLayers, v.drained_layers);

    Match m;
    if (Matcher<Ch>(s, n, kStresses).search(0, m)) {
        split_lines(s, m.groups[kGroup0], v.stress_names);
        // Without names no row is read.
        if (!v.stress_names.empty()) split_rows(s, m.groups[kGroup1], v.stress_rows, scratch);
    }
    if (Matcher<Ch>(s, n, kTimeSettlement).search(0, m)) {
        v.time_settlement = true;
        v.time_step_count = m.groups[kGroup0];
        v.load_step_count = m.groups[kGroup1];
        split_rows(s, m.groups[kGroup2], v.time_settlement_rows, scratch);
    }
    if (Matcher<Ch>(s, n, kTimeDependent).search(0, m)) {
        split_lines(s, m.groups[kGroup0], v.data_names);
        // The blocks at each time are searched in the data part alone.
        Span part = m.groups[kGroup1];
        Matcher<Ch> at_time(s + part.begin, part.end - part.begin, kDataAtTime);
        Match block;
        for (std::size_t from = 0; at_time.search(from, block); from = block.end) {
            DataAtTime entry;
            entry.time = {part.begin + block.groups[kGroup0].begin, part.begin + block.groups[kGroup0].end};
            entry.first_row = v.data_rows.rows();
            Span rows{part.begin + block.groups[kGroup1].begin, part.begin + block.groups[kGroup1].end};
            if (!v.data_names.empty()) split_rows(s, rows, v.data_rows, scratch);
            entry.rows = v.data_rows.rows() - entry.first_row;
            // Without names no row is read, but each block still counts.
            v.data.push_back(entry);
        }
    }
}

template <typename Ch>
void scan_residual_in(const Ch* s, std::size_t n, ResidualScan& r) {
    Match m;
    if (!Matcher<Ch>(s, n, kResidual).search(0, m)) return;
    split_lines(s, m.groups[kGroup0], r.names);
    if (!r.names.empty()) r.names.erase(r.names.begin());
    std::vector<Span> scratch;
    if (m.set[kGroup1]) split_rows(s, m.groups[kGroup1], r.rows, scratch);
}

// Runs `body` with the text's characters in their own width.
template <typename Body>
decltype(auto) with_chars(const Text& text, Body body) {
    switch (text.width) {
        case 1: return body(static_cast<const Py_UCS1*>(text.data));
        case 2: return body(static_cast<const Py_UCS2*>(text.data));
        default: return body(static_cast<const Py_UCS4*>(text.data));
    }
}

}  // namespace

bool find_results(const Text& text, Span& block) {
    return with_chars(text, [&](auto s) { return find_results_in(s, text.size, block); });
}

std::vector<Span> find_verticals(const Text& text) {
    return with_chars(text, [&](auto s) { return find_verticals_in(s, text.size); });
}

void scan_vertical(const Text& text, VerticalScan& scan) {
    with_chars(text, [&](auto s) { scan_vertical_in(s, text.size, scan); });
}

void scan_residual(const Text& text, ResidualScan& scan) {
    with_chars(text, [&](auto s) { scan_residual_in(s, text.size, scan); });
}

int number_chars(const Text& text, Span span, char* buffer, int capacity) {
    return with_chars(text, [&](auto s) {
        // float() strips these (Py_ISSPACE) and no other character.
        auto strip = [](std::uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        std::size_t begin = span.begin, end = span.end;
        while (begin < end && strip(s[begin])) ++begin;
        while (end > begin && strip(s[end - 1])) --end;
        if (end - begin >= static_cast<std::size_t>(capacity) || begin == end) return -1;
        int length = 0;
        for (std::size_t i = begin; i < end; ++i) {
            std::uint32_t c = s[i];
            if (c >= 0x80 || c == '_' || c == 0) return -1;
            buffer[length++] = static_cast<char>(c);
        }
        buffer[length] = '\0';
        return length;
    });
}

bool decimal_value(const char* chars, int length, double& value) {
    // Both this conversion and float()'s round correctly to nearest, ties to
    // even, so on the text both accept alike they give the same double.
    // What float() alone accepts (infinity and nan words, underscores), or
    // reads its own way (a + sign, which from_chars refuses), is checked
    // here or left to it.
    const char* at = chars;
    const char* end = chars + length;
    if (at < end && *at == '+') ++at;
    const char* number = at;
    if (at < end && *at == '-') ++at;
    auto digits = [&] {
        const char* start = at;
        while (at < end && *at >= '0' && *at <= '9') ++at;
        return at - start;
    };
    auto mantissa = digits();
    if (at < end && *at == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at < end && (*at == '+' || *at == '-')) ++at;
        if (digits() == 0) return false;
    }
    if (at != end) return false;
    if (number != chars && *number == '-') return false;  // "+-1"
    auto [stop, error] = std::from_chars(number, end, value);
    return error == std::errc() && stop == end;
}

}  // namespace ostrel::mardune::scan
