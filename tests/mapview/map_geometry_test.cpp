// Where the map's cells, fonts and labels go, checked on the station's own
// layout: 52 x 32 cells in a 1200 x 740 control.
#include "mapview/map_geometry.h"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

// Checks the layout arithmetic of the map: pixel to node, node to rectangle, and the sizes and
// places of text. Most tests read this one constant geometry, so changing its 1200 x 740 or 52 x
// 32 shifts nearly every expected pixel below. Font sizes and inner rectangles computed early in a
// test feed the label positions checked after them.
const MapGeometry STATION = map_geometry(1200, 740, 52, 32);

// The steps stay fractional and only the finished edge is truncated. Column 51 starts at 51 *
// 23.08 + 1 = 1177; a step cut to 23 beforehand would give 1174, and the error would grow with the
// column.
TEST(MapGeometryTest, InnerRectanglesFollowTheTruncatedSteps) {
    EXPECT_DOUBLE_EQ(STATION.cellW, 1200.0 / 52);
    EXPECT_DOUBLE_EQ(STATION.cellH, 740.0 / 32);
    struct Case {
        int col, row;
        PixelRect inner;
    };
    const Case cases[] = {
        {0, 0, {1, 1, 22, 22}},
        {1, 1, {24, 24, 45, 45}},  // 23.08 + 1, 23.125 + 1, 46.15 - 1, 46.25 - 1
        {13, 8, {301, 186, 322, 207}},
        {51, 31, {1177, 717, 1199, 739}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        EXPECT_EQ(cell_inner_rect(STATION, c.col, c.row), c.inner);
    }
}

TEST(MapGeometryTest, PointerSelectsTheNodeItIsOver) {
    struct Case {
        MapGeometry g;
        int x, y;
        bool over;
        int col, row;
    };
    const Case cases[] = {
        {STATION, 0, 0, true, 0, 0},
        {STATION, 23, 23, true, 0, 0},
        {STATION, 24, 24, true, 1, 1},
        {STATION, 1199, 739, true, 51, 31},
        {STATION, 1200, 10, false, 0, 0},
        {STATION, 10, 740, false, 0, 0},
        // The quotient is truncated toward zero: just left of the grid (the
        // pointer dragged out while a button is held) still reads column 0.
        {STATION, -1, 10, true, 0, 0},
        {STATION, -24, 10, false, 0, 0},
        {map_geometry(1200, 740, 0, 0), 0, 0, false, 0, 0},
        {map_geometry(0, 0, 52, 32), 0, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " on " << c.g.width << "x"
                                        << c.g.height);
        // Starting at -1 exposes a call that returns true without writing its outputs.
        int col = -1, row = -1;
        ASSERT_EQ(node_under_pointer(c.g, c.x, c.y, &col, &row), c.over);
        // For a miss the col and row in the table are only fillers and are not compared.
        if (c.over) {
            EXPECT_EQ(col, c.col);
            EXPECT_EQ(row, c.row);
        }
    }
}

// Pixel 30 / 23.08 falls in column 1, and 30 / 23.125 in row 1. Plain button bits, a toggle mode
// or no mode must give the empty overlay even over a node, as must x = 1300, past the last column.
TEST(MapGeometryTest, OverlayNeedsADrawingModeOverANode) {
    EXPECT_EQ(map_overlay(STATION, 30, 30, MOUSE_MODE_HIGHLIGHT),
              (MapOverlay{MOUSE_MODE_HIGHLIGHT, 1, 1}));
    EXPECT_EQ(map_overlay(STATION, 30, 30, MOUSE_MODE_CROSS), (MapOverlay{MOUSE_MODE_CROSS, 1, 1}));
    EXPECT_EQ(map_overlay(STATION, 30, 30, MOUSE_LBUTTON | MOUSE_RBUTTON), MapOverlay{});
    EXPECT_EQ(map_overlay(STATION, 30, 30, MOUSE_MODE_TOGGLE_ROW), MapOverlay{});
    EXPECT_EQ(map_overlay(STATION, 30, 30, 0), MapOverlay{});
    EXPECT_EQ(map_overlay(STATION, 1300, 30, MOUSE_MODE_ROW), MapOverlay{});
}

TEST(MapGeometryTest, ValuesArePrintedUpTo84ColumnsAnd32Rows) {
    EXPECT_TRUE(map_prints_values(52, 32));
    EXPECT_TRUE(map_prints_values(84, 32));
    // One side over its limit is enough to stop the printing.
    EXPECT_FALSE(map_prints_values(85, 32));
    EXPECT_FALSE(map_prints_values(52, 33));
}

TEST(MapGeometryTest, ColoursLightenAndComplement) {
    EXPECT_EQ(lightened(Rgb{0, 0, 255}), (Rgb{100, 100, 255}));
    // Each channel gains 100 and stops at 255, so 200 becomes 255 instead of wrapping round.
    EXPECT_EQ(lightened(Rgb{255, 200, 0}), (Rgb{255, 255, 100}));
    EXPECT_EQ(complement(Rgb{255, 1, 0}), (Rgb{0, 254, 255}));
}

TEST(MapGeometryTest, FontSizes) {
    EXPECT_EQ(value_font_size(STATION), (FontSize{10, 3}));  // 23 / 4 < 10, 23 / 6
    // Cells 62.5 high give 62 / 4 = 15, above the minimum height of 10; the width still follows
    // the unchanged column step.
    EXPECT_EQ(value_font_size(map_geometry(1200, 2000, 52, 32)), (FontSize{15, 3}));
    EXPECT_EQ(overlay_font_size(STATION), (FontSize{11, 5}));
    // The minimum applies to the height alone: with cells under 2 pixels the width falls to 0.
    EXPECT_EQ(overlay_font_size(map_geometry(100, 50, 52, 32)), (FontSize{10, 0}));
    PixelRect inner = cell_inner_rect(STATION, 1, 1);  // 21 x 21
    FontSize letter = letter_font_size(inner);
    EXPECT_EQ(letter, (FontSize{21, 10}));
    EXPECT_EQ(letter_position(inner, letter), (PixelPoint{24 + 10 - 5, 24 + 10 - 10}));
}

TEST(MapGeometryTest, HighlightLabelEndsAtTheCellWhenItWouldRunOff) {
    FontSize font = overlay_font_size(STATION);  // width 5
    // "Tx=0,Rx=0": 9 characters, 45 pixels.
    EXPECT_EQ(highlight_label_position(STATION, 0, 0, 9, font), (PixelPoint{1, 3}));
    // Column 49 starts at 1131: 69 pixels left, enough for "Tx=49,Rx=0".
    EXPECT_EQ(highlight_label_position(STATION, 49, 0, 10, font).x, 1131);
    // Column 51 starts at 1177: 23 pixels left, so "Tx=51,Rx=31" (55 pixels)
    // ends at the cell's left edge.
    EXPECT_EQ(highlight_label_position(STATION, 51, 31, 11, font),
              (PixelPoint{1177 - 55, 717 + 11 / 4}));
}

TEST(MapGeometryTest, BandsAndTheirLabels) {
    FontSize font = overlay_font_size(STATION);  // 11 x 5
    // The band runs one cell past the grid: 1200 + 23.08 - 1 truncates to 1222. The column band
    // likewise ends at 762, below the 740 of the control.
    EXPECT_EQ(row_band_rect(STATION, 5), (PixelRect{1, 116, 1222, 137}));
    EXPECT_EQ(column_band_rect(STATION, 2), (PixelRect{47, 1, 68, 762}));
    EXPECT_EQ(row_label_position(STATION, 5, font), (PixelPoint{561, 120}));
    EXPECT_EQ(column_label_position(STATION, 2, 9, font), (PixelPoint{52, 403}));
    // Five characters of width 5 take 25 pixels, so the label ends where the column's inner
    // rectangle begins.
    EXPECT_EQ(cross_label_position(STATION, 2, 5, font), (PixelPoint{47 - 25, 116 + 5}));
}

}  // namespace
}  // namespace quillfen
