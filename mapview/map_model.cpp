/*
 * Keeps the map's record behind one mutex and turns values into colours through a table built
 * once. Changes to live_ raise version_ under the same lock, so a painter can compare versions
 * before it copies the record. Resizing leaves the grids' contents alone: loops bounded by
 * live_.rows and live_.cols touch only the part in use, and older cells beyond it stay as they
 * were.
 */
#include "mapview/map_model.h"

#include <cmath>
#include <cstdlib>

namespace quillfen {
namespace {

// Each band of 255 steps moves one channel while the others hold, and neighbouring bands meet
// without a jump: 509 gives (0, 255, 1) and 510 gives (0, 255, 0). The last entry, 1019, is (255,
// 1, 0).
std::array<Rgb, PALETTE_SIZE> build_palette() {
    std::array<Rgb, PALETTE_SIZE> palette{};
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        if (i < 255)
            palette[i] = {0, uint8_t(i), 255};
        else if (i < 510)
            palette[i] = {0, 255, uint8_t(255 - (i - 255))};
        else if (i < 765)
            palette[i] = {uint8_t(i - 510), 255, 0};
        else
            palette[i] = {255, uint8_t(255 - (i - 765)), 0};
    }
    return palette;
}

// Records larger than 100 rows or columns are refused, and so are those with
// more columns than the grids hold (65 to 100) rather than clipped.
constexpr int32_t MAP_RECORD_LIMIT = 100;

// Zero counts pass. Rows need no check against MAP_MAX_ROWS, because the limit of 100 is already
// below 112.
bool fits(const MapData &record) {
    return record.rows >= 0 && record.cols >= 0 && record.rows <= MAP_RECORD_LIMIT &&
           record.cols <= MAP_RECORD_LIMIT && record.cols <= MAP_MAX_COLS;
}

}  // namespace

const std::array<Rgb, PALETTE_SIZE> &map_palette() {
    static const std::array<Rgb, PALETTE_SIZE> palette = build_palette();
    return palette;
}

Rgb map_value_color(int32_t value, int32_t rangeMin, int32_t rangeMax) {
    // The differences are taken in 32 bits first; an empty range puts every
    // value at or above the minimum at the top end. Multiplying before dividing
    // keeps the quotient exact where it is whole: 1019 / 4000 * 4000 would give
    // 1018.99..., and the top of the range would miss the scale's blue end.
    double span = std::fabs(double(int32_t(uint32_t(rangeMax) - uint32_t(rangeMin))));
    double offset = double(int32_t(uint32_t(value) - uint32_t(rangeMin)));
    double t = span == 0 ? (offset < 0 ? 0.0 : 1019.0) : 1019.0 * offset / span;
    if (t > 1019)
        t = 1019;
    else if (t < 0)
        t = 0;
    // The clamp above keeps the index within 0..1019, and the subtraction reverses the scale
    // because the palette starts at blue. With a range of 10000..18000, 14000 gives t = 509.5, cut
    // to 509, so entry 510, pure green.
    return map_palette()[1019 - int(t)];
}

MapModel::MapModel() : live_{}, reference_{} {
    live_.rangeMax = 65535;
    live_.rangeMin = 0;
}

// States and range stay as they are; a refused record changes nothing, the version included.
void MapModel::SetValues(const MapData &record) {
    if (!fits(record))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    live_.rows = record.rows;
    live_.cols = record.cols;
    for (int c = 0; c < record.cols; ++c)
        for (int r = 0; r < record.rows; ++r)
            live_.value[c][r] = record.value[c][r] - reference_.value[c][r];
    ++version_;
}

// Writes by the record's own size, so states beyond the live size are stored too and show once the
// map grows.
void MapModel::SetStates(const MapData &record) {
    if (!fits(record) || record.rows == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int c = 0; c < record.cols; ++c)
        for (int r = 0; r < record.rows; ++r)
            live_.state[c][r] = record.state[c][r];
    ++version_;
}

void MapModel::ClearStates() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int c = 0; c < live_.cols; ++c)
        for (int r = 0; r < live_.rows; ++r)
            live_.state[c][r] = NODE_NORMAL;
    ++version_;
}

// Leaves version_ alone, since the live record, and so the picture, is unchanged until the next
// SetValues.
void MapModel::ResetReference() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int c = 0; c < live_.cols; ++c)
        for (int r = 0; r < live_.rows; ++r)
            reference_.value[c][r] = 0;
}

// Both thresholds count as in range: 18000 sets nothing, 18001 sets bit 0, and 13999 on another
// node makes the result 3. An empty map returns 0.
int MapModel::GetRangeFlags() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int flags = 0;
    for (int c = 0; c < live_.cols; ++c) {
        for (int r = 0; r < live_.rows; ++r) {
            if (live_.state[c][r] != NODE_NORMAL)
                continue;
            if (live_.value[c][r] > RANGE_CHECK_MAX)
                flags |= 1;
            if (live_.value[c][r] < RANGE_CHECK_MIN)
                flags |= 2;
        }
    }
    return flags;
}

Rgb MapModel::GetCellColor(int col, int row) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked against the grids' capacity, not the current size, so a cell beyond the live rows or
    // columns still gets the colour of its stored value.
    if (col < 0 || row < 0 || col >= MAP_MAX_COLS || row >= MAP_MAX_ROWS)
        return map_palette()[1019];
    return map_value_color(live_.value[col][row], live_.rangeMin, live_.rangeMax);
}

int MapModel::Rows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.rows;
}

int MapModel::Cols() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.cols;
}

void MapModel::SetSize(int cols, int rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rows < 0 || cols < 0 || rows > MAP_MAX_ROWS || cols > MAP_MAX_COLS)
        return;
    live_.rows = rows;
    live_.cols = cols;
    ++version_;
}

// Takes the maximum first, the reverse of map_value_color.
void MapModel::SetRange(int32_t rangeMax, int32_t rangeMin) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.rangeMax = rangeMax;
    live_.rangeMin = rangeMin;
    ++version_;
}

// The caller must hold mutex_; calling Rows() or Cols() here instead would lock it a second time
// and deadlock.
bool MapModel::InGrid(int col, int row) const {
    return col >= 0 && row >= 0 && col < live_.cols && row < live_.rows;
}

int16_t MapModel::State(int col, int row) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return InGrid(col, row) ? live_.state[col][row] : NODE_NORMAL;
}

void MapModel::SetState(int col, int row, int16_t state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!InGrid(col, row))
        return;
    live_.state[col][row] = state;
    ++version_;
}

bool MapModel::AllNodesHaveState(int16_t state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int c = 0; c < live_.cols; ++c)
        for (int r = 0; r < live_.rows; ++r)
            if (live_.state[c][r] != state)
                return false;
    return true;
}

// Needs mutex_ held and indices already checked; the caller raises version_ once for the whole
// gesture. Toggling a touched node twice leaves it normal, not touched.
void MapModel::ToggleLocked(int col, int row) {
    int16_t &state = live_.state[col][row];
    state = state == NODE_MASKED ? NODE_NORMAL : NODE_MASKED;
}

void MapModel::ToggleNode(int col, int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!InGrid(col, row))
        return;
    ToggleLocked(col, row);
    ++version_;
}

void MapModel::ToggleRow(int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row < 0 || row >= live_.rows)
        return;
    for (int c = 0; c < live_.cols; ++c)
        ToggleLocked(c, row);
    ++version_;
}

void MapModel::ToggleColumn(int col) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (col < 0 || col >= live_.cols)
        return;
    for (int r = 0; r < live_.rows; ++r)
        ToggleLocked(col, r);
    ++version_;
}

void MapModel::ToggleCross(int col, int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!InGrid(col, row))
        return;
    for (int r = 0; r < live_.rows; ++r)
        ToggleLocked(col, r);
    // The column loop has already flipped the shared node; a second flip would turn normal to
    // masked and back.
    for (int c = 0; c < live_.cols; ++c)
        if (c != col)
            ToggleLocked(c, row);
    ++version_;
}

void MapModel::CopyLive(MapData *out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *out = live_;
}

uint64_t MapModel::Version() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

}  // namespace quillfen
