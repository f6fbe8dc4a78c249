// Where the map's pieces go, in pixels: cell size, inner cell rectangles, the
// node under the pointer, font sizes and label positions. Pure functions of the
// client size, the grid size and the pointer, so tests can check them directly.
#pragma once

#include "mapview/map_model.h"

#include <cstdint>

namespace quillfen {

// The key and button flags of a mouse message, with the values of Windows'
// MK_* flags. A mouse mode is selected by an exact combination.
enum MouseKeyFlag : uint32_t {
    MOUSE_LBUTTON = 1,
    MOUSE_RBUTTON = 2,
    MOUSE_SHIFT = 4,
    MOUSE_CONTROL = 8,
    MOUSE_MBUTTON = 16,
    MOUSE_XBUTTON1 = 32,
    MOUSE_XBUTTON2 = 64,
};

// The mouse modes of the map.
constexpr uint32_t MOUSE_MODE_HIGHLIGHT = MOUSE_LBUTTON;                 // 1
constexpr uint32_t MOUSE_MODE_ROW = MOUSE_SHIFT;                         // 4
constexpr uint32_t MOUSE_MODE_TOGGLE_ROW = MOUSE_SHIFT | MOUSE_LBUTTON;  // 5
constexpr uint32_t MOUSE_MODE_COLUMN = MOUSE_CONTROL;                    // 8
constexpr uint32_t MOUSE_MODE_TOGGLE_COLUMN = MOUSE_CONTROL | MOUSE_LBUTTON;  // 9
constexpr uint32_t MOUSE_MODE_CROSS = MOUSE_CONTROL | MOUSE_SHIFT;            // 12
constexpr uint32_t MOUSE_MODE_TOGGLE_CROSS = MOUSE_CONTROL | MOUSE_SHIFT | MOUSE_LBUTTON;  // 13

// A rectangle whose right and bottom edges are outside it.
struct PixelRect {
    int left, top, right, bottom;
    bool operator==(const PixelRect &o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

struct PixelPoint {
    int x, y;
    bool operator==(const PixelPoint &o) const { return x == o.x && y == o.y; }
};

// A font request: cell height and average character width in pixels (0 = the
// face's own width for that height).
struct FontSize {
    int height, width;
    bool operator==(const FontSize &o) const { return height == o.height && width == o.width; }
};

// The grid fills the client area: cellW = width / cols, cellH = height / rows,
// infinite when the map has no columns or rows.
struct MapGeometry {
    int width, height;  // client size
    int cols, rows;
    double cellW, cellH;
};

MapGeometry map_geometry(int width, int height, int cols, int rows);

// The part of a cell inside the grid lines: trunc(c*W + 1) .. trunc(c*W + W - 1).
PixelRect cell_inner_rect(const MapGeometry &g, int col, int row);

// The node under client point (x, y); false when the point selects no node.
bool node_under_pointer(const MapGeometry &g, int x, int y, int *col, int *row);

// What the mouse overlay draws: a drawing mode (1, 4, 8 or 12) and the node
// under the pointer, or nothing (mode 0). The toggling modes draw nothing:
// they act on the mouse message. Two pointer states with the same overlay give
// the same picture.
struct MapOverlay {
    uint32_t mode = 0;
    int col = -1;
    int row = -1;
    bool operator==(const MapOverlay &o) const {
        return mode == o.mode && col == o.col && row == o.row;
    }
    bool operator!=(const MapOverlay &o) const { return !(*this == o); }
};

MapOverlay map_overlay(const MapGeometry &g, int x, int y, uint32_t flags);

// Values are printed only while they fit: at most 84 columns and 32 rows.
bool map_prints_values(int cols, int rows);

Rgb complement(Rgb c);
// Each channel raised by 100, capped at 255.
Rgb lightened(Rgb c);

// Fonts. Only meaningful for a map with at least one row and column.
FontSize value_font_size(const MapGeometry &g);
FontSize overlay_font_size(const MapGeometry &g);
FontSize letter_font_size(const PixelRect &inner);
// Top-left of the letter of a marked cell, centred in the inner rectangle.
PixelPoint letter_position(const PixelRect &inner, FontSize font);

// Overlays and their labels (length = the label's number of characters).
// Highlight label: at the cell's left edge, or ending there when it would run
// past the right edge of the control.
PixelPoint highlight_label_position(const MapGeometry &g, int col, int row, int length,
                                    FontSize font);
PixelRect row_band_rect(const MapGeometry &g, int row);
PixelRect column_band_rect(const MapGeometry &g, int col);
PixelPoint row_label_position(const MapGeometry &g, int row, FontSize font);
// Start of the upward label: the text runs from here towards the top.
PixelPoint column_label_position(const MapGeometry &g, int col, int length, FontSize font);
PixelPoint cross_label_position(const MapGeometry &g, int col, int row, FontSize font);

}  // namespace quillfen
