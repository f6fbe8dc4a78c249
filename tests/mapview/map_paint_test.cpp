// The map's picture, read back pixel by pixel: cell colours, grid lines, the
// marks of masked and touched nodes, printed values and the mouse overlays.
#include "mapview/map_paint.h"
#include "tests/mapview/text_reference.h"
#include "tests/support/qt_application.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace quillfen {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay outside the unnamed
// namespace below. The casts to int make the channels print as numbers; a uint8_t would be
// streamed as a character.
void PrintTo(const Rgb &c, std::ostream *os) {
    *os << "RGB(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

namespace {

// Fonts and widgets need the application in every test.
const ::testing::Environment *const qt =
    ::testing::AddGlobalTestEnvironment(new testing::ApplicationForEveryTest);

// Logical size of the picture in these tests. With 52 columns and 32 rows a cell is 23.08 by
// 23.125 pixels, so grid positions are fractions that get cut to whole pixels.
const int WIDTH = 1200;
const int HEIGHT = 740;
const Rgb BACKGROUND{200, 200, 200};
const Rgb GRID{100, 100, 100};
// The ground between the lines of a hatched cell, lighter than BACKGROUND, so the two can be told
// apart in a pixel count.
const Rgb HATCH_BACKGROUND{250, 250, 250};
const Rgb BLUE{0, 0, 255};
const Rgb GREEN{0, 255, 0};
// The low end of the palette has a green of 1, not 0. Colours are compared exactly, so plain red
// would not match.
const Rgb ALMOST_RED{255, 1, 0};

// Builds a map with the same value in every node on the range 14000 to 18000, so 16000 is the
// middle and paints green. It is held on the heap, and tests change single nodes afterwards.
// Arrays are indexed column first, then row.
std::unique_ptr<MapData> map(int cols, int rows, int32_t value) {
    auto data = std::make_unique<MapData>();
    data->cols = cols;
    data->rows = rows;
    data->rangeMin = 14000;
    data->rangeMax = 18000;
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            data->value[c][r] = value;
    return data;
}

// Paints one picture from scratch. QImage leaves its new pixels uninitialised and nothing is
// filled here, so PaintMap itself has to cover the whole surface; tests that compare two pictures
// rely on that.
QImage paint(const MapData &live, MapPointer mouse = {}, int ratio = 1) {
    QImage picture(WIDTH * ratio, HEIGHT * ratio, QImage::Format_RGB32);
    // Has to come before painting: with the ratio set, a painter works in logical pixels, so a
    // picture of 2400 x 1480 pixels at ratio 2 still measures 1200 x 740 to the map.
    picture.setDevicePixelRatio(ratio);
    PaintMap(&picture, live, mouse);
    return picture;
}

// Reads in device pixels, whatever the picture's ratio. The callers here use it on pictures of
// ratio 1, where these are the same as the map's logical pixels.
Rgb pixel(const QImage &image, int x, int y) {
    QRgb p = image.pixel(x, y);
    return {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
}

using PixelTest = std::function<bool(Rgb)>;

// Counts the pixels of r that pass the test. Right and bottom are exclusive, and r is clipped to
// the image, so a band that runs past an edge can be passed as it is.
int count_pixels(const QImage &image, const PixelRect &r, const PixelTest &test) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, image.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, image.width()); ++x)
            n += test(pixel(image, x, y)) ? 1 : 0;
    return n;
}

// Exact match on the three channels; smoothed text pixels count as a different colour.
PixelTest is(Rgb colour) {
    return [colour](Rgb c) { return c == colour; };
}

PixelTest is_not(Rgb colour) {
    return [colour](Rgb c) { return !(c == colour); };
}

// The box around the pixels where two pictures differ; empty when none do.
PixelRect difference(const QImage &a, const QImage &b) {
    // The box starts inside out, with left and top at the far edge and right and bottom at 0. The
    // first differing pixel then sets all four sides, and two equal pictures leave a box that
    // empty() recognises. WIDTH and HEIGHT limit this to pictures of ratio 1.
    PixelRect box{WIDTH, HEIGHT, 0, 0};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                // The + 1 makes right and bottom exclusive, as in the rectangles of the geometry
                // functions, so the sides can be compared with theirs directly.
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

// Using <= rather than == also catches the inside-out box that a search starts from when it has
// found nothing.
bool empty(const PixelRect &r) { return r.right <= r.left || r.bottom <= r.top; }

// The geometry the tests expect for the usual 52 x 32 map. It takes the same size and counts as
// paint() and map(), so a test with other counts has to compute its own.
const MapGeometry STATION = map_geometry(WIDTH, HEIGHT, 52, 32);

TEST(MapPaintTest, CellsTakeThePaletteColourOfTheirValue) {
    auto live = map(52, 32, 16000);
    struct Case {
        int col;
        int32_t value;
        Rgb colour;
    };
    // Each case has its own column in row 2, so one picture serves for all of them. 13000 and
    // 30000 lie outside the range and take the colours of its ends. 14782 is 782 above the
    // minimum, about a fifth of the range, and falls between red and green.
    const Case cases[] = {
        {0, 14000, ALMOST_RED}, {1, 13000, ALMOST_RED}, {2, 16000, GREEN},
        {3, 18000, BLUE},       {4, 30000, BLUE},       {5, 14782, {255, 200, 0}},
    };
    for (const Case &c : cases)
        live->value[c.col][2] = c.value;
    QImage picture = paint(*live);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The rectangle's right and bottom are exclusive, hence the - 1 to reach the last pixel
        // inside the cell.
        PixelRect inner = cell_inner_rect(STATION, c.col, 2);
        // The value is printed at the top-left; the bottom-right is bare fill.
        EXPECT_EQ(pixel(picture, inner.right - 1, inner.bottom - 1), c.colour);
        EXPECT_EQ(pixel(picture, inner.left, inner.bottom - 1), c.colour);
    }
}

TEST(MapPaintTest, GridLinesAndBackgroundShowBetweenCells) {
    QImage picture = paint(*map(52, 32, 16000));
    // Cell (0, 0) covers 1..21; 22 is background, 23 the next grid line.
    EXPECT_EQ(pixel(picture, 0, 10), GRID);
    EXPECT_EQ(pixel(picture, 10, 0), GRID);
    EXPECT_EQ(pixel(picture, 21, 21), GREEN);
    EXPECT_EQ(pixel(picture, 22, 15), BACKGROUND);
    EXPECT_EQ(pixel(picture, 23, 15), GRID);
    EXPECT_EQ(pixel(picture, 15, 22), BACKGROUND);
    EXPECT_EQ(pixel(picture, 15, 23), GRID);
    // Cell (1, 1) begins right after the grid lines at 23, just as cell (0, 0) begins at 1 after
    // the lines at 0.
    EXPECT_EQ(pixel(picture, 24, 24), GREEN);
    // The last cell reaches the control's edge.
    EXPECT_EQ(pixel(picture, 1198, 738), GREEN);
    // The last cell keeps the same gap of one pixel: 1199 follows 1198 as 22 follows 21.
    EXPECT_EQ(pixel(picture, 1199, 739), BACKGROUND);
}

TEST(MapPaintTest, AnEmptyMapIsBackgroundWithOneLineAtTopAndLeft) {
    // Zero columns and rows must not upset the division of the picture into cells.
    QImage picture = paint(*map(0, 0, 0));
    EXPECT_EQ(pixel(picture, 0, 300), GRID);
    EXPECT_EQ(pixel(picture, 600, 0), GRID);
    // The count starts at (1, 1) to leave out the two lines, which lie on column 0 and row 0.
    EXPECT_EQ(count_pixels(picture, {1, 1, WIDTH, HEIGHT}, is_not(BACKGROUND)), 0);
}

TEST(MapPaintTest, ValuesArePrintedInTheComplementWhileTheyFit) {
    // Green cells print in magenta; a 33-row map prints nothing.
    auto fits = map(52, 32, 16000);
    // One more row makes a cell 740 / 33 = 22.4 pixels high instead of 23.1, and that is enough to
    // lose the values.
    auto tall = map(52, 33, 16000);
    QImage printed = paint(*fits);
    QImage bare = paint(*tall);
    PixelRect printedCell = cell_inner_rect(STATION, 7, 3);
    PixelRect bareCell = cell_inner_rect(map_geometry(WIDTH, HEIGHT, 52, 33), 7, 3);

    // The glyphs are smoothed: every pixel of the text lies between the fill
    // and its complement, and all of it is at the cell's top-left.
    auto greenToMagenta = [](Rgb c) { return c.r == c.b && c.r + c.g == 255 && c.r > 0; };
    // More than half way to the complement. Asking for several of these shows real strokes, not
    // just faint edges.
    auto mostlyMagenta = [](Rgb c) { return c.r == c.b && c.r + c.g == 255 && c.r > 128; };
    PixelRect textArea{printedCell.left, printedCell.top, printedCell.left + 18,
                       printedCell.top + 10};
    // Whatever is not fill counts as text. The two equalities below then say that each of these
    // pixels is a blend of the two colours, and that none lies outside textArea.
    int text = count_pixels(printed, printedCell, is_not(GREEN));
    EXPECT_GT(count_pixels(printed, printedCell, mostlyMagenta), 5);
    EXPECT_EQ(count_pixels(printed, printedCell, greenToMagenta), text);
    EXPECT_EQ(count_pixels(printed, textArea, is_not(GREEN)), text);
    EXPECT_EQ(count_pixels(bare, bareCell, is_not(GREEN)), 0);
}

TEST(MapPaintTest, MaskedCellIsABlueDiagonalHatchWithoutValue) {
    auto live = map(52, 32, 16000);
    live->state[4][6] = NODE_MASKED;
    QImage picture = paint(*live);
    PixelRect inner = cell_inner_rect(STATION, 4, 6);
    int all = (inner.right - inner.left) * (inner.bottom - inner.top);
    int blue = count_pixels(picture, inner, is(BLUE));
    int between = count_pixels(picture, inner, is(HATCH_BACKGROUND));
    // The two colours together must fill the cell exactly, so a single pixel of a printed digit or
    // a smoothed edge would break the sum.
    EXPECT_EQ(blue + between, all);
    EXPECT_GT(blue, all / 8);
    EXPECT_GT(between, all / 3);
    // Diagonal lines only: no row or column of the cell is mostly blue.
    for (int y = inner.top; y < inner.bottom; ++y)
        EXPECT_LT(count_pixels(picture, {inner.left, y, inner.right, y + 1}, is(BLUE)), 8);
    // The pattern repeats every 8 pixels with two diagonals in each period. A line of 21 pixels
    // holds two full periods and part of a third, so at most 6 blue pixels, below the limit of 8.
    // A straight blue line would exceed it.
    for (int x = inner.left; x < inner.right; ++x)
        EXPECT_LT(count_pixels(picture, {x, inner.top, x + 1, inner.bottom}, is(BLUE)), 8);
    // The exclusive right edge is the first pixel after the cell, where the gap stays free of the
    // hatch.
    EXPECT_EQ(pixel(picture, inner.right, inner.top + 3), BACKGROUND);
}

TEST(MapPaintTest, GridAndHatchesAreThoseOfQtsLinesAndPatternBrushes) {
    // The same picture drawn the plain way: one-pixel lines, and a pattern
    // brush over an opaque background in every cell.
    for (int16_t state : {NODE_MASKED, NODE_TOUCHED}) {
        SCOPED_TRACE(state);
        auto live = map(52, 32, 16000);
        // Every cell is hatched, because the phase of the pattern against the cell differs from
        // cell to cell with the fractional cell size.
        for (int c = 0; c < 52; ++c)
            for (int r = 0; r < 32; ++r)
                live->state[c][r] = state;
        QImage expected(WIDTH, HEIGHT, QImage::Format_RGB32);
        expected.fill(QColor(200, 200, 200));
        QPainter painter(&expected);
        painter.setPen(QPen(QColor(100, 100, 100), 1));
        // The position is summed as a fraction and cut to a whole pixel when drawn. Steps of
        // 23.125 give 0, 23, 46 and 69, but 185 after eight steps, not 184. Whole steps of 23
        // would drift away from the map.
        for (double y = 0; y < HEIGHT; y += STATION.cellH)
            painter.drawLine(0, int(y), WIDTH, int(y));
        for (double x = 0; x < WIDTH; x += STATION.cellW)
            painter.drawLine(int(x), 0, int(x), HEIGHT);
        // A pattern brush paints just its lines in the default transparent mode. Opaque mode also
        // fills the gaps with the background colour set next; otherwise the 200 grey would show
        // through.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QColor(250, 250, 250));
        QBrush hatch = state == NODE_MASKED ? QBrush(QColor(0, 0, 255), Qt::DiagCrossPattern)
                                            : QBrush(QColor(188, 188, 188), Qt::CrossPattern);
        for (int c = 0; c < 52; ++c)
            for (int r = 0; r < 32; ++r) {
                PixelRect inner = cell_inner_rect(STATION, c, r);
                painter.fillRect(QRect(inner.left, inner.top, inner.right - inner.left,
                                       inner.bottom - inner.top),
                                 hatch);
            }
        // Finishes the drawing before the image is read and compared.
        painter.end();

        QImage picture = paint(*live);
        if (state == NODE_MASKED) {
            // The masked map has no letters, so the whole picture must match, grid lines and gaps
            // included.
            EXPECT_TRUE(picture == expected);
        } else {
            // Apart from the letters.
            const Rgb letter{100, 255, 100};
            int differing = 0, letterish = 0;
            for (int y = 0; y < HEIGHT; ++y)
                for (int x = 0; x < WIDTH; ++x)
                    if (picture.pixel(x, y) != expected.pixel(x, y)) {
                        ++differing;
                        Rgb c = pixel(picture, x, y);
                        // Hatch, ground and grid are greys with equal channels, while the letter
                        // and its smoothed edges have more green than red or blue. If both counts
                        // agree, the differences are all letter and the hatch around it is right.
                        letterish += c.g > c.r && c.g > c.b ? 1 : 0;
                    }
            EXPECT_GT(differing, 0);
            EXPECT_EQ(letterish, differing);
            // 1664 is 52 * 32, so there is more than one pixel of the full letter colour per cell
            // on average.
            EXPECT_GT(count_pixels(picture, {0, 0, WIDTH, HEIGHT}, is(letter)), 1664);
        }
    }
}

// Qt's hatches are 8 x 8 device pixels in phase with the picture's origin at
// any pixel ratio: the cells copied from the hatch tile at ratio 2 show the
// pattern brush's own pixels.
TEST(MapPaintTest, HatchesAtScale2AreThoseOfQtsPatternBrush) {
    auto live = map(52, 32, 16000);
    for (int c = 0; c < 52; ++c)
        for (int r = 0; r < 32; ++r)
            live->state[c][r] = NODE_MASKED;
    QImage picture = paint(*live, {}, 2);
    QImage expected(picture.size(), QImage::Format_RGB32);
    // Lets the painter take the same logical rectangles as the map, while the pattern is still
    // laid out in device pixels.
    expected.setDevicePixelRatio(2);
    QPainter painter(&expected);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(QColor(250, 250, 250));
    int differing = 0;
    for (int c = 0; c < 52; ++c)
        for (int r = 0; r < 32; ++r) {
            // The expected picture gets nothing but the cells, and the rest of it stays
            // uninitialised. That is why the comparison goes cell by cell and not over whole
            // pictures.
            PixelRect inner = cell_inner_rect(STATION, c, r);
            QRect rect(inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top);
            painter.fillRect(rect, QBrush(QColor(0, 0, 255), Qt::DiagCrossPattern));
            // Counts cells, not pixels: one wrong pixel makes its cell count once.
            differing += reference::LogicalCopy(picture, rect) == reference::LogicalCopy(expected, rect) ? 0 : 1;
        }
    EXPECT_EQ(differing, 0);
}

TEST(MapPaintTest, TouchedCellIsAGreyCrossHatchWithACentredP) {
    auto live = map(52, 32, 16000);
    live->state[10][12] = NODE_TOUCHED;
    QImage picture = paint(*live);
    PixelRect inner = cell_inner_rect(STATION, 10, 12);
    const Rgb hatch{188, 188, 188}, letter{100, 255, 100};
    // Lower bounds only, since the smoothed letter hides part of the hatch and blends with it at
    // the edges.
    EXPECT_GT(count_pixels(picture, inner, is(hatch)), 20);
    EXPECT_GT(count_pixels(picture, inner, is(HATCH_BACKGROUND)), 100);
    EXPECT_GT(count_pixels(picture, inner, is(letter)), 10);

    // The letter's ink, told apart by its green, sits around the middle.
    auto greenish = [](Rgb c) { return c.g > 230 && c.r < 200 && !(c == Rgb{250, 250, 250}); };
    PixelRect ink{WIDTH, HEIGHT, 0, 0};
    for (int y = inner.top; y < inner.bottom; ++y)
        for (int x = inner.left; x < inner.right; ++x)
            if (greenish(pixel(picture, x, y))) {
                ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                       std::max(ink.bottom, y + 1)};
            }
    // Stops here when no ink was found, because the sides of the inside-out box would make the
    // checks below meaningless.
    ASSERT_FALSE(empty(ink));
    int middleX = (inner.left + inner.right) / 2, middleY = (inner.top + inner.bottom) / 2;
    // The few pixels of tolerance allow for the halves cut off by integer division and for the
    // shape of the letter, whose ink need not be centred in its character box.
    EXPECT_NEAR((ink.left + ink.right) / 2, middleX, 3);
    EXPECT_NEAR((ink.top + ink.bottom) / 2, middleY, 3);
    // Guards against a letter that is centred but much too small for the cell.
    EXPECT_GT(ink.bottom - ink.top, (inner.bottom - inner.top) / 2);
    // Nothing of the cell is drawn outside it.
    EXPECT_EQ(pixel(picture, inner.right, inner.bottom), BACKGROUND);
}

TEST(MapPaintTest, HighlightLightensTheCellUnderThePointer) {
    auto live = map(52, 32, 18000);  // blue
    live->value[20][9] = 14782;      // RGB(255, 200, 0)
    struct Case {
        int col, row;
        Rgb lit;
    };
    // Every channel goes up by 100 and stops at 255: (0, 0, 255) becomes (100, 100, 255), and
    // (255, 200, 0) becomes (255, 255, 100), as 300 does not fit.
    const Case cases[] = {{5, 5, {100, 100, 255}}, {20, 9, {255, 255, 100}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.col << "," << c.row);
        PixelRect inner = cell_inner_rect(STATION, c.col, c.row);
        QImage picture = paint(*live, {inner.left + 5, inner.top + 5, MOUSE_MODE_HIGHLIGHT});
        // Read one pixel further in than for a plain cell, since the outline takes the outermost
        // pixel, as the next two checks show.
        EXPECT_EQ(pixel(picture, inner.right - 2, inner.bottom - 2), c.lit);
        EXPECT_EQ(pixel(picture, inner.left, inner.bottom - 2), GRID);  // outline
        EXPECT_EQ(pixel(picture, inner.right - 2, inner.bottom - 1), GRID);
    }
}

TEST(MapPaintTest, HighlightLabelEndsAtTheCellInTheLastColumn) {
    auto live = map(52, 32, 16000);
    QImage plain = paint(*live);
    for (int col : {10, 51}) {
        SCOPED_TRACE(col);
        PixelRect inner = cell_inner_rect(STATION, col, 20);
        QImage lit = paint(*live, {inner.left + 3, inner.top + 3, MOUSE_MODE_HIGHLIGHT});
        // The change covers the lit cell, its outline and the label together, so its sides tell on
        // which side of the cell the label lies.
        PixelRect changed = difference(plain, lit);
        if (col == 10) {
            EXPECT_EQ(changed.left, inner.left);
            EXPECT_GT(changed.right, inner.right);  // the label runs on to the right
        } else {
            // "Tx=51,Rx=20": 11 characters of width 5 end where the cell starts.
            EXPECT_GE(changed.left, inner.left - 55);
            // Together with the line above, this puts the start of the label 41 to 55 pixels left
            // of the cell. The slack is for the blank margin in front of the first letter; a label
            // of half the length would fail.
            EXPECT_LT(changed.left, inner.left - 40);
            EXPECT_EQ(changed.right, inner.right);
        }
        // The label adds nothing above or below the cell, so the neighbouring rows stay as they
        // were.
        EXPECT_GE(changed.top, inner.top);
        EXPECT_LE(changed.bottom, inner.bottom);
    }
}

TEST(MapPaintTest, ShiftLightsUpTheRow) {
    auto live = map(52, 32, 16000);
    QImage plain = paint(*live);
    PixelRect cell = cell_inner_rect(STATION, 30, 5);
    QImage lit = paint(*live, {cell.left + 2, cell.top + 2, MOUSE_MODE_ROW});
    const Rgb hatch{0, 200, 250};
    PixelRect band = row_band_rect(STATION, 5);
    // Looks at the first and the last 100 columns, far from the pointer in column 30, to show that
    // the band spans the full width.
    EXPECT_GT(count_pixels(lit, {band.left, band.top, 100, band.bottom}, is(hatch)), 100);
    EXPECT_GT(count_pixels(lit, {1100, band.top, WIDTH, band.bottom}, is(hatch)), 100);
    // The changed area has the height of the band, so neither the hatch nor the label spills into
    // another row.
    EXPECT_EQ(difference(plain, lit).top, band.top);
    EXPECT_EQ(difference(plain, lit).bottom, band.bottom);
    // The hatch lets the cells show through.
    EXPECT_GT(count_pixels(lit, band, is(GREEN)), 1000);
}

TEST(MapPaintTest, CtrlLightsUpTheColumnWithAnUpwardLabel) {
    auto live = map(52, 32, 16000);
    PixelRect cell = cell_inner_rect(STATION, 2, 12);
    QImage lit = paint(*live, {cell.left + 2, cell.top + 2, MOUSE_MODE_COLUMN});
    const Rgb hatch{0, 200, 250};
    PixelRect band = column_band_rect(STATION, 2);
    // As with the row, both ends are sampled: the top 100 pixels and everything from 600 down,
    // while the pointer is in row 12 near y = 280.
    EXPECT_GT(count_pixels(lit, {band.left, 0, band.right, 100}, is(hatch)), 100);
    EXPECT_GT(count_pixels(lit, {band.left, 600, band.right, HEIGHT}, is(hatch)), 100);
    // The hatch must stay in its own column; the strip to the right of the band is free of it over
    // the full height.
    EXPECT_EQ(count_pixels(lit, {band.right + 2, 0, band.right + 40, HEIGHT}, is(hatch)), 0);

    // "Tx=2,Rx=12" in RGB(200, 0, 200), reading upwards: taller than wide.
    QImage plain = paint(*live);
    // Also accepts the magenta digits printed in the green cells. The loop therefore takes a pixel
    // as label ink only if it differs from the picture without a pointer as well.
    auto label = [](Rgb c) { return c.r > 150 && c.b > 150 && c.g < 100; };
    PixelRect ink{WIDTH, HEIGHT, 0, 0};
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < 120; ++x)
            if (label(pixel(lit, x, y)) && lit.pixel(x, y) != plain.pixel(x, y))
                ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                       std::max(ink.bottom, y + 1)};
    ASSERT_FALSE(empty(ink));
    // The 10 is the length of "Tx=2,Rx=12". The position is the lower end of the text, because the
    // label runs upwards from it.
    PixelPoint start = column_label_position(STATION, 2, 10, overlay_font_size(STATION));
    EXPECT_GT(ink.bottom - ink.top, 3 * (ink.right - ink.left));
    EXPECT_LE(ink.bottom, start.y + 1);
    EXPECT_GE(ink.left, start.x);
    EXPECT_LE(ink.right, start.x + 12);
}

TEST(MapPaintTest, CtrlShiftLightsUpTheCross) {
    auto live = map(52, 32, 16000);
    PixelRect cell = cell_inner_rect(STATION, 40, 20);
    QImage lit = paint(*live, {cell.left + 2, cell.top + 2, MOUSE_MODE_CROSS});
    const Rgb hatch{0, 200, 250};
    PixelRect row = row_band_rect(STATION, 20), column = column_band_rect(STATION, 40);
    EXPECT_GT(count_pixels(lit, {1, row.top, 200, row.bottom}, is(hatch)), 100);
    EXPECT_GT(count_pixels(lit, {column.left, 1, column.right, 200}, is(hatch)), 100);
    // The pointer's row starts near y = 462 and its column near x = 923, so the top-left block
    // lies outside both arms. A hatch there would mean that more than the cross is lit.
    EXPECT_EQ(count_pixels(lit, {1, 1, 200, 200}, is(hatch)), 0);
}

TEST(MapPaintTest, OtherKeyCombinationsAndTogglesDrawNothing) {
    auto live = map(52, 32, 16000);
    QImage plain = paint(*live);
    PixelRect cell = cell_inner_rect(STATION, 8, 8);
    // The flags have to match a mode as a whole: the highlight with the middle button added draws
    // nothing. The toggle modes act on the nodes' states and have no overlay of their own.
    const uint32_t flags[] = {MOUSE_LBUTTON | MOUSE_RBUTTON,   MOUSE_RBUTTON,
                              MOUSE_MBUTTON,                   MOUSE_MODE_TOGGLE_ROW,
                              MOUSE_MODE_TOGGLE_COLUMN,        MOUSE_MODE_TOGGLE_CROSS,
                              MOUSE_MODE_HIGHLIGHT | MOUSE_MBUTTON};
    for (uint32_t f : flags) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(empty(difference(plain, paint(*live, {cell.left + 2, cell.top + 2, f}))));
    }
    // Outside the grid no mode draws.
    auto small = map(10, 10, 16000);
    QImage smallPlain = paint(*small);
    // The pointer is to the right of the picture but at a height inside the grid, so a cross that
    // checked just the row would still draw.
    EXPECT_TRUE(empty(difference(smallPlain, paint(*small, {WIDTH + 5, 50, MOUSE_MODE_CROSS}))));
}

// What a value cell and the highlight's label print, compared with the
// expected text drawn in the map's font: the right text in the right colour
// matches, another text or colour does not. At a pixel ratio of 2 the map has
// the same geometry in logical pixels and prints the same texts with twice
// the pixels.
TEST(MapPaintTest, PrintedTextsMatchAReferenceRenderingAtScale1And2) {
    using reference::DifferingPixels;
    using reference::LogicalCopy;
    using reference::RenderText;
    const QColor orange(255, 200, 0), orangeText(0, 55, 255);  // 14782 and its complement
    for (int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        auto live = map(52, 32, 16000);
        live->value[7][3] = 14782;
        QImage picture = paint(*live, {}, ratio);
        // Stops early, because the rectangles cut out below make sense only in a picture of the
        // right size.
        ASSERT_EQ(picture.size(), QSize(WIDTH, HEIGHT) * ratio);

        // The value cell: its fill with the digits at the top-left.
        const PixelRect inner = cell_inner_rect(STATION, 7, 3);
        const QRect cellRect(inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top);
        const QImage cell = LogicalCopy(picture, cellRect);
        // The ground on which the expected text is drawn. Smoothed glyphs blend with what lies
        // under them, so it needs the cell's own colour, size and pixel ratio for an exact match.
        QImage fill(cell.size(), QImage::Format_RGB32);
        fill.setDevicePixelRatio(ratio);
        fill.fill(orange);
        const FontSize valueFont = value_font_size(STATION);
        const QImage digits = RenderText(fill, {0, 0}, QStringLiteral("14782"), valueFont, orangeText);
        EXPECT_EQ(DifferingPixels(cell, digits), 0);
        // The number of pixels grows with the square of the ratio, so the limit of 20 at ratio 1
        // becomes 80 at ratio 2.
        EXPECT_GT(DifferingPixels(cell, fill), 20 * ratio * ratio);  // there is ink
        // Near misses: the last digit changed, a digit missing, and two digits swapped. They show
        // that the exact match above is not too forgiving to notice a wrong text.
        for (const char *other : {"14783", "1478", "17482"}) {
            SCOPED_TRACE(other);
            EXPECT_GT(DifferingPixels(cell, RenderText(fill, {0, 0}, QString::fromLatin1(other), valueFont, orangeText)),
                      8 * ratio * ratio);
        }
        EXPECT_GT(DifferingPixels(cell, RenderText(fill, {0, 0}, QStringLiteral("14782"), valueFont, Qt::black)),
                  8 * ratio * ratio);

        // The highlight's label in the last column ends where the cell
        // starts, over the plain cells to its left (a map too tall for values).
        auto tall = map(52, 33, 16000);
        const MapGeometry tallGeometry = map_geometry(WIDTH, HEIGHT, 52, 33);
        const PixelRect lit = cell_inner_rect(tallGeometry, 51, 20);
        const QImage plain = paint(*tall, {}, ratio);
        const QImage labelled = paint(*tall, {lit.left + 3, lit.top + 3, MOUSE_MODE_HIGHLIGHT}, ratio);
        const QString label = QStringLiteral("Tx=51,Rx=20");
        const FontSize labelFont = overlay_font_size(tallGeometry);
        const PixelPoint at = highlight_label_position(tallGeometry, 51, 20, int(label.size()), labelFont);
        // Runs from the start of the label to the left edge of the lit cell, which keeps the
        // lightened fill and the outline out of the comparison.
        const QRect labelRect(at.x, at.y, lit.left - at.x, labelFont.height);
        const QColor magenta(255, 0, 255);  // the complement of the green cell
        const QImage shown = LogicalCopy(labelled, labelRect);
        // The same area without a pointer, including the grid lines that the label crosses. The
        // reference text is drawn over it just as the map draws over its cells.
        const QImage ground = LogicalCopy(plain, labelRect);
        EXPECT_EQ(DifferingPixels(shown, RenderText(ground, {0, 0}, label, labelFont, magenta)), 0);
        EXPECT_GT(DifferingPixels(shown, ground), 20 * ratio * ratio);
        // A label that is wrong in its last digit only, to show that the comparison would notice
        // the wrong row.
        EXPECT_GT(DifferingPixels(shown, RenderText(ground, {0, 0}, QStringLiteral("Tx=51,Rx=21"), labelFont, magenta)),
                  8 * ratio * ratio);
        EXPECT_GT(DifferingPixels(shown, RenderText(ground, {0, 0}, label, labelFont, Qt::black)), 8 * ratio * ratio);
    }
}

}  // namespace
}  // namespace quillfen
