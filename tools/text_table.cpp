/*
 * Lays out text by its width on the terminal, not by its bytes. table_lines measures the cells,
 * shrinks the cut columns until the table fits, then cuts or pads each row to the widths it found.
 * wrap_text breaks running text character by character. output_width supplies a width to pass to
 * either.
 */
#include "tools/text_table.h"

#include "records/output_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace quillfen::records::tool {
namespace {

constexpr int GAP = 2;
constexpr int SHORTEST_CUT = 4;

std::string trim_right(std::string line) {
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace

int output_width() {
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char *columns = std::getenv("COLUMNS")) {
        // atoi gives 0 for text that is no number, so "abc" falls through to 80 just as "-5" does.
        const int n = std::atoi(columns);
        if (n > 0)
            return n;
    }
    return 80;
}

std::vector<std::string> table_lines(const std::vector<TableColumn> &columns,
                                     const std::vector<std::vector<std::string>> &rows, int width) {
    // There has to be at least one column: the first one's width and flags are read without a
    // check.
    const size_t n = columns.size();
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    std::vector<int> widths(n), floors(n);
    for (size_t c = 0; c < n; ++c) {
        widths[c] = display_width(columns[c].header);
        // A cut column headed "label" stops shrinking at 5, one headed "id" at 4.
        floors[c] = columns[c].cut ? std::max(widths[c], SHORTEST_CUT) : 0;
    }
    for (const std::vector<std::string> &row : rows) {
        std::vector<std::string> shown(n);
        // A row with too few cells is filled up with empty ones; cells beyond the last column are
        // dropped.
        for (size_t c = 0; c < n && c < row.size(); ++c) {
            shown[c] = printable(row[c]);
            widths[c] = std::max(widths[c], display_width(shown[c]));
        }
        cells.push_back(std::move(shown));
    }
    int total = GAP * int(n - 1);
    for (int w : widths)
        total += w;
    // Cut columns give up a column at a time, the widest first.
    while (total > width) {
        // n stands for "none can shrink". On a tie the leftmost column gives way: widths 20 and 12
        // with 10 to lose go to 12 and 12, then 11 and 12, then 11 and 11.
        size_t widest = n;
        for (size_t c = 0; c < n; ++c)
            if (columns[c].cut && widths[c] > floors[c] &&
                (widest == n || widths[c] > widths[widest]))
                widest = c;
        if (widest == n)
            break;
        --widths[widest];
        --total;
    }
    int keyRoom = widths[0];
    // The first column takes the excess that cutting could not remove: 30 wide in a table of 90
    // for a width of 80, it keeps 20, though never less than its header.
    if (total > width && columns[0].ownLineWhenLong)
        keyRoom = std::max(display_width(columns[0].header), widths[0] - (total - width));

    // With blankKey the first column is filled with spaces, so the other cells still stand under
    // their headers when the key has a line to itself.
    auto line = [&](const std::vector<std::string> &row, bool blankKey) {
        std::string text;
        for (size_t c = 0; c < n; ++c) {
            const int w = c == 0 ? keyRoom : widths[c];
            const std::string cell = c == 0 && blankKey ? "" : cut_to_width(row[c], w);
            text += (c ? std::string(GAP, ' ') : "") + pad_to_width(cell, w, columns[c].alignRight);
        }
        return trim_right(text);
    };
    std::vector<std::string> lines;
    std::vector<std::string> headers;
    for (const TableColumn &column : columns)
        headers.push_back(column.header);
    lines.push_back(line(headers, false));
    for (const std::vector<std::string> &row : cells) {
        const bool ownLine = display_width(row[0]) > keyRoom;
        if (ownLine)
            lines.push_back(row[0]);
        lines.push_back(line(row, ownLine));
    }
    return lines;
}

std::vector<std::string> wrap_text(const std::string &text, int width) {
    width = std::max(width, 1);
    std::vector<std::string> lines;
    std::string line;
    int lineWidth = 0;
    for_each_character(text, [&](char32_t, std::string_view bytes) {
        const std::string character(bytes);
        const int w = display_width(character);
        // The check for lineWidth > 0 lets a character wider than the whole width go on a line of
        // its own instead of pushing out empty lines.
        if (lineWidth + w > width && lineWidth > 0) {
            // Break at the line's last space when that does not leave much of
            // the line empty (Chinese text runs on without spaces).
            const size_t space = line.rfind(' ');
            // At width 10, "one two three" overflows at the "r" after "one two th". The rest "th"
            // is 2 wide, within 10 / 3 = 3, so "one two" is put out and "th" starts the next line.
            std::string rest;
            if (space != std::string::npos && space > 0 &&
                display_width(line.substr(space + 1)) <= width / 3) {
                rest = line.substr(space + 1);
                line.resize(space);
            }
            lines.push_back(trim_right(line));
            line = rest;
            lineWidth = display_width(rest);
        }
        if (line.empty() && character == " " && !lines.empty())
            return;  // no line starts with the space it was broken at
        line += character;
        lineWidth += w;
    });
    // Empty text still gives one empty line, so the result has at least one entry.
    if (!line.empty() || lines.empty())
        lines.push_back(trim_right(line));
    return lines;
}

}  // namespace quillfen::records::tool
