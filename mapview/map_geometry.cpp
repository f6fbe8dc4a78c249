/*
 * Computes the map's layout from a MapGeometry, which map_geometry makes and the other functions
 * read without changing. Cell sizes stay fractional, and positions are cut to whole pixels at the
 * end, so rounding errors do not add up across the grid. Nothing is stored between calls.
 */
#include "mapview/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillfen {
namespace {

// Drops the fraction toward zero.
int trunc_px(double v) { return int(v); }

}  // namespace

MapGeometry map_geometry(int width, int height, int cols, int rows) {
    // Infinity stands in for a cell size that would need a division by zero.
    const double inf = std::numeric_limits<double>::infinity();
    MapGeometry g{width, height, cols, rows, inf, inf};
    if (cols > 0)
        g.cellW = double(width) / cols;
    if (rows > 0)
        g.cellH = double(height) / rows;
    return g;
}

PixelRect cell_inner_rect(const MapGeometry &g, int col, int row) {
    const double W = g.cellW, h = g.cellH;
    // With a width of 100 and 3 columns, cellW is 33.33: column 0 spans 1 to 32 and column 1 spans
    // 34 to 65, right edges excluded, which leaves pixels 32 and 33 for the grid line.
    return {trunc_px(col * W + 1), trunc_px(row * h + 1), trunc_px(col * W + W - 1),
            trunc_px(row * h + h - 1)};
}

bool node_under_pointer(const MapGeometry &g, int x, int y, int *col, int *row) {
    // Compared as floating point first: an empty or zero-sized grid gives an
    // infinite or undefined quotient, which selects no node.
    double c = std::trunc(x / g.cellW);
    double r = std::trunc(y / g.cellH);
    // Written as a negated whole because NaN fails every comparison and must be refused. On false,
    // col and row are left untouched.
    if (!(c >= 0 && c < g.cols && r >= 0 && r < g.rows))
        return false;
    *col = int(c);
    *row = int(r);
    return true;
}

MapOverlay map_overlay(const MapGeometry &g, int x, int y, uint32_t flags) {
    MapOverlay overlay;
    // Compared for equality, not bit by bit: a further button or key held down selects no drawing
    // mode.
    bool draws = flags == MOUSE_MODE_HIGHLIGHT || flags == MOUSE_MODE_ROW ||
                 flags == MOUSE_MODE_COLUMN || flags == MOUSE_MODE_CROSS;
    if (draws && node_under_pointer(g, x, y, &overlay.col, &overlay.row))
        overlay.mode = flags;
    else
        overlay.col = overlay.row = -1;
    // States that draw nothing all end as mode 0 with node -1, -1 and so compare equal.
    return overlay;
}

bool map_prints_values(int cols, int rows) { return cols <= 84 && rows <= 32; }

Rgb complement(Rgb c) { return {uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)}; }

Rgb lightened(Rgb c) {
    // The sum is an int, so 200 + 100 is capped at 255 instead of wrapping round.
    auto up = [](uint8_t v) { return uint8_t(std::min(v + 100, 255)); };
    return {up(c.r), up(c.g), up(c.b)};
}

FontSize value_font_size(const MapGeometry &g) {
    // A 40 by 30 cell gives height 10, the minimum, and width 6. Below 6 pixels of cell width the
    // result is 0, the face's own width.
    return {std::max(trunc_px(g.cellH) / 4, 10), trunc_px(g.cellW) / 6};
}

FontSize overlay_font_size(const MapGeometry &g) {
    return {std::max(trunc_px(g.cellH * 0.5), 10), trunc_px(g.cellW * 0.25)};
}

FontSize letter_font_size(const PixelRect &inner) {
    return {std::max(inner.bottom - inner.top, 10), (inner.right - inner.left) / 2};
}

PixelPoint letter_position(const PixelRect &inner, FontSize font) {
    // Half a character is taken off the middle: an inner rectangle from 10 to 30 with font width
    // 10 puts the letter at 15.
    return {inner.left + (inner.right - inner.left) / 2 - font.width / 2,
            inner.top + (inner.bottom - inner.top) / 2 - font.height / 2};
}

PixelPoint highlight_label_position(const MapGeometry &g, int col, int row, int length,
                                    FontSize font) {
    const double W = g.cellW, h = g.cellH;
    int x = trunc_px(col * W + 1);
    // In an 800-pixel map with 40-pixel cells, column 18 starts at 721. Twelve characters of 10
    // pixels need 120 but 79 remain, so the label starts at 601 and ends at the cell.
    if (g.width - x < length * font.width)
        x = trunc_px(col * W + 1 - length * font.width);
    return {x, trunc_px(row * h + 1 + font.height / 4)};
}

PixelRect row_band_rect(const MapGeometry &g, int row) {
    const double W = g.cellW, h = g.cellH;
    // The right edge lies almost a cell beyond the last column, so the band runs off the client
    // area.
    return {1, trunc_px(row * h + 1), trunc_px(g.cols * W + W - 1), trunc_px(row * h + h - 1)};
}

PixelRect column_band_rect(const MapGeometry &g, int col) {
    const double W = g.cellW, h = g.cellH;
    return {trunc_px(col * W + 1), 1, trunc_px(col * W + W - 1), trunc_px(g.rows * h + h - 1)};
}

PixelPoint row_label_position(const MapGeometry &g, int row, FontSize font) {
    const double W = g.cellW, h = g.cellH;
    // Half of the band's right edge, less ten characters: a label of twenty characters comes out
    // centred.
    return {trunc_px((g.cols * W + W - 1) * 0.5 - 10 * font.width),
            trunc_px(row * h + font.height / 2)};
}

PixelPoint column_label_position(const MapGeometry &g, int col, int length, FontSize font) {
    const double W = g.cellW, h = g.cellH;
    // The text runs upward, so it starts half its length below the middle of the band.
    return {trunc_px(W * 0.5 + col * W - font.height / 2),
            trunc_px((g.rows * h + h - 1) * 0.5 + length * font.width / 2)};
}

PixelPoint cross_label_position(const MapGeometry &g, int col, int row, FontSize font) {
    const double W = g.cellW, h = g.cellH;
    // Offset from the same corner that cell_inner_rect gives for the node.
    return {trunc_px(col * W + 1) - 5 * font.width, trunc_px(row * h + 1) + font.height / 2};
}

}  // namespace quillfen
