// The node map's data, free of Qt: the values and states the map shows, the
// reference subtracted from new values, the colour scale, and the range check.
// The test worker writes it while the window thread paints it, so every access
// takes the model's mutex briefly; the paint copies the record out first.
//
// Axes. The map has a row for each X line of the controller's matrix and a
// column for each Y line: rows = X lines (matrix_x_size), cols = Y lines
// (matrix_y_size). The window draws row 0 at the top and column 0 at the left;
// its pointer label reads "Tx=<column>,Rx=<row>". MapData's grids are laid out
// [col][row], that is [Y line][X line], and every call that names a node takes
// it in the same order, (col, row), as the geometry and paint functions do:
// the node at X line x, Y line y is State(y, x). Sizes follow the same order:
// SetSize(cols, rows), that is SetSize(matrix_y_size, matrix_x_size). Only
// the calls that take a controller's matrix (configure_map, MapUIEx::Configure)
// take it in the controller's own terms, named matrixX and matrixY.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace quillfen {

constexpr int MAP_MAX_COLS = 64;
constexpr int MAP_MAX_ROWS = 112;
constexpr int PALETTE_SIZE = 1020;

// Node state codes.
constexpr int16_t NODE_NORMAL = 0;
constexpr int16_t NODE_MASKED = 1;   // masked by the operator
constexpr int16_t NODE_TOUCHED = 32; // touched during the touch coverage test

// Thresholds of the raw-data range check.
constexpr int32_t RANGE_CHECK_MAX = 18000;
constexpr int32_t RANGE_CHECK_MIN = 14000;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// The node-map record, copied by value; indexed [col][row] (see the top).
struct MapData {
    int32_t value[MAP_MAX_COLS][MAP_MAX_ROWS];
    int16_t state[MAP_MAX_COLS][MAP_MAX_ROWS];
    int32_t cols;
    int32_t rows;
    int32_t rangeMax;
    int32_t rangeMin;
};

// The 1020-step scale: blue, cyan, green, yellow, towards red (never pure red).
const std::array<Rgb, PALETTE_SIZE> &map_palette();

// The colour of a value on the scale rangeMin..rangeMax: red at or below the
// minimum, blue at or above the maximum, green in the middle.
Rgb map_value_color(int32_t value, int32_t rangeMin, int32_t rangeMax);

class MapModel {
public:
    MapModel();

    // Takes rows, cols and value - reference for every node. A record with more
    // than 100 rows, more columns than the grids hold, or negative counts is
    // ignored.
    void SetValues(const MapData &record);
    // Takes the record's states within its rows x cols; ignored when oversized
    // or when it has no rows. live.rows and live.cols stay.
    void SetStates(const MapData &record);
    void ClearStates();
    void ResetReference();
    // Bit 0: a normal node above RANGE_CHECK_MAX; bit 1: a normal node below
    // RANGE_CHECK_MIN.
    int GetRangeFlags() const;
    Rgb GetCellColor(int col, int row) const;

    // Direct access to the live record's fields.
    int Rows() const;
    int Cols() const;
    // Columns (Y lines) first, then rows (X lines), as the node calls.
    void SetSize(int cols, int rows);
    void SetRange(int32_t rangeMax, int32_t rangeMin);
    int16_t State(int col, int row) const;
    void SetState(int col, int row, int16_t state);
    // Every node within rows x cols carries this state (true for an empty map).
    bool AllNodesHaveState(int16_t state) const;

    // Flips a node between masked and normal (any state but masked becomes masked).
    void ToggleNode(int col, int row);
    void ToggleRow(int row);
    void ToggleColumn(int col);
    // Toggles column col and row row; the node they share changes once, like
    // every other node of the cross.
    void ToggleCross(int col, int row);

    // A copy of the live record, and the number of changes made so far (a
    // painter repaints only when it differs from what it last drew).
    void CopyLive(MapData *out) const;
    uint64_t Version() const;

private:
    bool InGrid(int col, int row) const;
    void ToggleLocked(int col, int row);

    mutable std::mutex mutex_;
    MapData live_;
    MapData reference_;
    uint64_t version_ = 0;
};

}  // namespace quillfen
