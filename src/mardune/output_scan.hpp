// The settlement program's result file read in C++, on the characters of the
// text as the interpreter stores them (1, 2 or 4 bytes each, code points
// either way). The scan finds what the parser's compiled patterns would
// find, splits as str.splitlines() and str.split() split, and hands back
// positions; the numbers are converted by the caller, with the
// interpreter's own conversions. Nothing here touches a Python object.
//
// The match rules are those of the class's twelve patterns (see
// output_parser.cpp for their texts): every alternative and quantifier is
// tried in the order the regular-expression engine tries it, so a scan finds
// the same match, with the same groups, on any text. Only the search for a
// block's end is done by jumping to where its end line can stand, which
// skips no place where the engine could succeed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::mardune::scan {

// Positions [begin, end) in code points.
struct Span {
    std::size_t begin = 0, end = 0;
};

// A text as the interpreter keeps it: `width` bytes a code point.
struct Text {
    const void* data;
    int width;  // 1, 2 or 4
    std::size_t size;
};

// Lines split into fields (str.split() on each line).
struct Table {
    std::vector<std::size_t> first = {0};  // each row's first field, then the total
    std::vector<Span> fields;

    std::size_t rows() const { return first.size() - 1; }
    std::size_t width(std::size_t row) const { return first[row + 1] - first[row]; }
    Span field(std::size_t row, std::size_t index) const { return fields[first[row] + index]; }
};

struct Coordinate {
    Span number;         // the group `coordinate`
    std::uint32_t axis;  // 'X', 'Z' or '|'
};

struct DataAtTime {
    Span time;
    std::size_t first_row = 0, rows = 0;  // rows of VerticalScan::data_rows
};

// What the patterns find in the text of one vertical block.
struct VerticalScan {
    std::vector<Coordinate> coordinates;
    // The lines of each block after its first (none without the block).
    std::vector<Span> depths, leakages, drained_layers;
    std::vector<Span> stress_names;
    Table stress_rows;
    bool time_settlement = false;
    Span time_step_count, load_step_count;
    Table time_settlement_rows;
    std::vector<Span> data_names;
    std::vector<DataAtTime> data;
    Table data_rows;
};

// What the residual-settlements pattern finds in a results block.
struct ResidualScan {
    std::vector<Span> names;  // the column names after the first
    Table rows;
};

// The results block (the match as a whole), false when there is none.
bool find_results(const Text& text, Span& block);
// Every vertical block (the matches as a whole), in order.
std::vector<Span> find_verticals(const Text& text);
void scan_vertical(const Text& text, VerticalScan& scan);
void scan_residual(const Text& text, ResidualScan& scan);

// The characters of text[span] as a C string for the interpreter's string
// to double conversion, when float() of them comes to exactly that call:
// ASCII, no underscore (float() gives those their own treatment), at most
// `capacity` - 1 characters, surrounding whitespace removed as float()
// removes it. Returns the length, or -1 when float() must do it itself.
int number_chars(const Text& text, Span span, char* buffer, int capacity);

// The value of a plain decimal number (sign, digits with at most one point,
// at least one digit, an exponent with digits), rounded to the nearest
// double as float() rounds it; false for any other text and where the value
// is out of the finite non-zero range, which float() must then handle.
bool decimal_value(const char* chars, int length, double& value);

}  // namespace ostrel::mardune::scan
