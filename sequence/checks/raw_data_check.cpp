// Test 6: with no finger on the panel every node's raw signal (reference plus
// delta) lies within the raw-data range, RANGE_CHECK_MIN..RANGE_CHECK_MAX.
#include "sequence/sequence.h"

#include "access/bridge.h"
#include "access/diagnostic.h"
#include "sequence/checks/repair_advice.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace quillfen {
namespace {

// The frame copy holds this many values; a larger frame is refused.
constexpr int32_t FRAME_COPY_VALUES = 1666;

using FrameCopy = std::array<int16_t, FRAME_COPY_VALUES>;

struct FrameShape {
    int32_t xCount = 0;
    int32_t yCount = 0;
};

const char *frame_name(uint8_t mode) {
    return mode == DIAG_MODE_REFERENCES ? "the reference frame" : "the delta frame";
}

// Reads one diagnostic frame of `mode` and copies its values, taken as
// signed, into frame. A frame that would not fit the copy or the node grid is
// refused with RESULT_NO_MEMORY before any page is requested. A failure says
// in *failure what was being done and what went wrong.
ResultCode read_frame(TouchDevice *device, uint8_t mode, FrameCopy *frame, FrameShape *shape,
                      std::string *failure) {
    DiagnosticReader reader{};
    reader.device = device;
    reader.mode = mode;
    ResultCode result = diag_prepare(&reader);
    if (result != RESULT_OK) {
        *failure = access_failure(std::string("preparing ") + frame_name(mode), result, device);
        return result;
    }
    if (reader.total_values > FRAME_COPY_VALUES || reader.x_count > MATRIX_X_LINES ||
        reader.y_count > MATRIX_Y_LINES || reader.x_count * reader.y_count > reader.total_values) {
        diag_release(&reader);
        *failure = std::string("preparing ") + frame_name(mode) + ": " +
                   std::to_string(reader.x_count) + " x " + std::to_string(reader.y_count) +
                   " nodes do not fit the node grid";
        return RESULT_NO_MEMORY;
    }
    result = diag_read_frame(&reader);
    if (result == RESULT_OK) {
        for (int32_t i = 0; i < reader.total_values; ++i)
            (*frame)[size_t(i)] = int16_t(reader.values[size_t(i)]);
        shape->xCount = reader.x_count;
        shape->yCount = reader.y_count;
    } else {
        // The page as its header numbers it, over the whole frame.
        const std::string doing =
            "reading diagnostic page " +
            std::to_string(reader.pass * reader.pages_per_pass + reader.page) + " of " +
            frame_name(mode);
        // A time-out without a silent link is the controller's: its command
        // register stayed busy through every poll.
        if (result == RESULT_TIMEOUT && !bridge_timed_out(device) && !bridge_is_gone(device))
            *failure =
                doing + ": not ready after " + std::to_string(DIAG_POLL_LIMIT + 1) + " polls";
        else
            *failure = access_failure(doing, result, device);
    }
    diag_release(&reader);
    return result;
}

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

ResultCode StationContext::ReadRawData() {
    return ReadRawData({});
}

ResultCode StationContext::ReadRawData(const std::function<void(int)> &frameRead,
                                       std::string *failure) {
    std::string unused;
    std::string &why = failure != nullptr ? *failure : unused;
    TouchDevice *const device = Device();
    if (device == nullptr) {
        why = "reading the raw data: no controller is connected";
        return RESULT_NO_DEVICE;
    }
    FrameCopy frame{};
    FrameShape shape;
    ResultCode result = read_frame(device, DIAG_MODE_REFERENCES, &frame, &shape, &why);
    if (result != RESULT_OK)
        return result;
    for (int32_t x = 0; x < shape.xCount; ++x)
        for (int32_t y = 0; y < shape.yCount; ++y)
            nodeGrid[x][y] = frame[size_t(x * shape.yCount + y)];
    if (frameRead)
        frameRead(1);

    result = read_frame(device, DIAG_MODE_DELTAS, &frame, &shape, &why);
    if (result != RESULT_OK)
        return result;
    // Reference plus delta as 16-bit numbers: the sum wraps.
    for (int32_t x = 0; x < shape.xCount; ++x)
        for (int32_t y = 0; y < shape.yCount; ++y)
            nodeGrid[x][y] = int16_t(uint16_t(frame[size_t(x * shape.yCount + y)]) +
                                     uint16_t(nodeGrid[x][y]));
    if (frameRead)
        frameRead(2);
    return RESULT_OK;
}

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
