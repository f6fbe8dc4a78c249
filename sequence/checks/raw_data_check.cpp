// Test 6: with no finger on the panel every node's raw signal (reference plus
// delta) lies within the raw-data range, RANGE_CHECK_MIN..RANGE_CHECK_MAX.
#include "sequence/sequence.h"

#include "access/bridge.h"
#include "sequence/checks/repair_advice.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace quillfen {
namespace {

// The record the map shows: rows x cols nodes (clipped to the node grid),
// transposed from the grid, value[c][r] = grid[r][c] with its sign, states 0.
std::unique_ptr<MapData> record_from_grid(const NodeGrid &grid, int rows, int cols) {
    auto record = std::make_unique<MapData>();
    record->rows = std::clamp(rows, 0, MATRIX_X_LINES);
    record->cols = std::clamp(cols, 0, MATRIX_Y_LINES);
    for (int r = 0; r < record->rows; ++r)
        for (int c = 0; c < record->cols; ++c)
            record->value[c][r] = grid[r][c];
    return record;
}

}  // namespace

CheckResult TestSequence::TestRawData() {
    std::string failure;
    const ResultCode result = station_.ReadRawData(
        [this](int frames) {
            RunProgress progress;
            progress.test = 6;
            progress.framesRead = frames;
            Notify([&](RunObserver &o) { o.Progress(progress); });
        },
        &failure);
    if (result != RESULT_OK)
        return CheckResult::AccessError(result, failure);
    MatchMapToMatrix();
    map_.ResetReference();
    std::unique_ptr<MapData> record = record_from_grid(station_.nodeGrid, map_.Rows(), map_.Cols());
    map_.SetRange(RANGE_CHECK_MAX, RANGE_CHECK_MIN);
    map_.SetValues(*record);

    // Nodes an earlier touch coverage test marked as touched are checked
    // again; only the operator's masks keep a node out of the check.
    for (int c = 0; c < record->cols; ++c)
        for (int r = 0; r < record->rows; ++r)
            if (map_.State(c, r) == NODE_TOUCHED)
                map_.SetState(c, r, NODE_NORMAL);

    KeepRawFrame(*record);
    const int flags = map_.GetRangeFlags();
    if (flags == 0)
        return CheckResult::Passed();
    CheckResult finding = CheckResult::Finding(controller_chip_advice());
    finding.rangeFlags = flags;
    return finding;
}

// The raw frame for the run's observers: every node's value, its range flag
// (1 above, 2 below the range; masked nodes 0) and the frame's extremes.
void TestSequence::KeepRawFrame(const MapData &record) {
    if (runObservers_.empty())
        return;
    FrameRecord raw{"raw", 6, record.rows, record.cols, {}};
    FrameRecord flags{"raw-flags", 6, record.rows, record.cols, {}};
    int16_t low = INT16_MAX, high = INT16_MIN;
    int outside = 0;
    for (int x = 0; x < record.rows; ++x) {
        for (int y = 0; y < record.cols; ++y) {
            const int16_t value = record.value[y][x];
            int16_t flag = 0;
            if (map_.State(y, x) != NODE_MASKED)
                flag = value > RANGE_CHECK_MAX ? 1 : value < RANGE_CHECK_MIN ? 2 : 0;
            raw.values.push_back(value);
            flags.values.push_back(flag);
            low = std::min(low, value);
            high = std::max(high, value);
            outside += flag != 0;
        }
    }
    if (!raw.values.empty()) {
        Measure("raw.min", low, "", RANGE_CHECK_MIN, RANGE_CHECK_MAX);
        Measure("raw.max", high, "", RANGE_CHECK_MIN, RANGE_CHECK_MAX);
    }
    Measure("raw.outside", outside, "", 0, 0);
    KeepFrame(std::move(raw));
    KeepFrame(std::move(flags));
}

}  // namespace quillfen
