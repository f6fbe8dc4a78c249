// Tables on a terminal: each column as wide as its widest cell (in terminal
// columns, so Chinese text lines up), the whole within the output's width.
#pragma once

#include <string>
#include <vector>

namespace quillfen::records::tool {

// The width output should fit: the terminal's when stdout is one, else
// $COLUMNS when set, else 80.
int output_width();

struct TableColumn {
    std::string header;
    bool alignRight = false;
    // May be cut, with "…", when the table is wider than its width.
    bool cut = false;
    // The first column only: a cell wider than there is room for stands on a
    // line of its own, the rest of its row on the next (keys are never cut).
    bool ownLineWhenLong = false;
};

// The header line and one line per row (cells in column order), two spaces
// between columns, no trailing spaces. Cells are stored text and are shown
// printable. Cut columns shrink, the widest first, down to their header's
// width (at least 4) until the table fits width.
std::vector<std::string> table_lines(const std::vector<TableColumn> &columns,
                                     const std::vector<std::vector<std::string>> &rows, int width);

// Printable text in lines of at most width columns, broken at spaces where
// it has them, else between characters (Chinese text has none).
std::vector<std::string> wrap_text(const std::string &text, int width);

}  // namespace quillfen::records::tool
