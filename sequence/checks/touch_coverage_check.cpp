// Test 7: the operator strokes the whole panel; it passes once every node has
// shown a delta below -10. The deltas are streamed by the bridge itself.
#include "sequence/sequence.h"

#include "access/bridge.h"
#include "access/delta_stream.h"
#include "sequence/checks/repair_advice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace quillfen {
namespace {

constexpr int16_t TOUCH_THRESHOLD = -10;  // a delta below this is a touch
constexpr int32_t DELTA_RANGE_MAX = 500;
constexpr int32_t DELTA_RANGE_MIN = -500;

ResultCode send_frame(TouchDevice *device, const BridgeFrame &frame) {
    uint8_t reply[REPORT_BYTES];
    return bridge_exchange(device, frame.bytes, frame.length, reply);
}

}  // namespace

ResultCode StationContext::ReadDeltaFrame(std::string *failure) {
    std::string unused;
    std::string &why = failure != nullptr ? *failure : unused;
    TouchDevice *const device = Device();
    if (device == nullptr || device->info == nullptr) {
        why = "no controller is connected";
        return RESULT_NO_DEVICE;
    }
    const InfoBlock &info = *device->info;
    if (info.matrix_x_size > MATRIX_X_LINES || info.matrix_y_size > MATRIX_Y_LINES) {
        why = "the controller's " + std::to_string(info.matrix_x_size) + " x " +
              std::to_string(info.matrix_y_size) + " matrix does not fit the node grid";
        return RESULT_NO_MEMORY;
    }
    const BridgeFrame *frames = delta_cycle_frames(info);

    // A cycle that fails part-way may leave streamed reports (or a late
    // reply) queued in the bridge; they are drained so that the next
    // exchange on this link reads its own reply. What failed is said first:
    // the drain's own transfers would hide it.
    TouchDevice *const link = device;
    auto failed = [link, &why](const std::string &doing, ResultCode result) {
        why = access_failure(doing, result, link);
        if (!bridge_is_gone(link))
            bridge_drain(link);
        return result;
    };
    auto sending = [](int step) {
        return "sending frame " + std::to_string(step + 1) + " of the cycle";
    };

    // The replies to these frames are not examined; only a failed transfer counts.
    for (int step = 0; step < DELTA_STREAM_STEP; ++step) {
        const ResultCode result = send_frame(device, frames[step]);
        if (result != RESULT_OK)
            return failed(sending(step), result);
    }
    send_frame(device, frames[DELTA_STREAM_STEP]);

    uint8_t frame[DELTA_FRAME_BYTES] = {};
    for (int i = 0; i < DELTA_STREAM_REPORTS; ++i) {
        uint8_t report[REPORT_BYTES];
        const ResultCode result = bridge_receive(device, report);
        if (result != RESULT_OK)
            return failed("receiving report " + std::to_string(i + 1) + " of " +
                              std::to_string(DELTA_STREAM_REPORTS),
                          result);
        // A report with another first byte or sequence number is skipped but
        // counts among the 56: its part of the frame stays 0.
        delta_stream_place(report, frame);
    }
    for (int x = 0; x < info.matrix_x_size; ++x)
        for (int y = 0; y < info.matrix_y_size; ++y)
            nodeGrid[x][y] = delta_frame_value(frame, x, y);

    // The stream's two closing frames: the second is sent only after the first went.
    for (int step = DELTA_STREAM_STEP + 1; step <= DELTA_STREAM_STEP + 2; ++step) {
        const ResultCode result = send_frame(device, frames[step]);
        if (result != RESULT_OK)
            return failed(sending(step), result);
    }
    return RESULT_OK;
}

CheckResult TestSequence::TestSignalChange() {
    MatchMapToMatrix();
    // The record's states are the touch marks: 0 until a node is touched,
    // then NODE_TOUCHED for the rest of the test.
    auto record = std::make_unique<MapData>();
    touchCycles_ = 0;
    touchStarted_ = std::chrono::steady_clock::now();
    const std::chrono::milliseconds timeout(touchTimeoutMs_.load());
    auto grewAt = touchStarted_;
    int covered = 0;
    auto live = std::make_unique<MapData>();
    for (;;) {
        std::string failure;
        const ResultCode result = station_.ReadDeltaFrame(&failure);
        if (result != RESULT_OK)
            return CheckResult::AccessError(
                result,
                "test 7's reading cycle " + std::to_string(touchCycles_ + 1) + ", " + failure);
        ++touchCycles_;
        const int rows = std::min(map_.Rows(), MATRIX_X_LINES);
        const int cols = std::min(map_.Cols(), MATRIX_Y_LINES);
        map_.ResetReference();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int16_t delta = station_.nodeGrid[r][c];
                record->value[c][r] = delta;
                if (delta < TOUCH_THRESHOLD)
                    record->state[c][r] = NODE_TOUCHED;
            }
        }
        record->rows = rows;
        record->cols = cols;
        map_.SetRange(DELTA_RANGE_MAX, DELTA_RANGE_MIN);
        map_.SetValues(*record);
        map_.SetStates(*record);
        if (!runObservers_.empty() || timeout.count() > 0) {
            const Coverage now = CountCoverage(live.get());
            RunProgress progress{7, 0, now.covered, now.masked, now.nodes, touchCycles_};
            Notify([&](RunObserver &o) { o.Progress(progress); });
            if (now.covered > covered) {
                covered = now.covered;
                grewAt = std::chrono::steady_clock::now();
            }
        }
        // A pending Force stop (or window close) ends the run here.
        boost::this_thread::interruption_point();
        if (map_.AllNodesHaveState(NODE_TOUCHED))
            return CheckResult::Passed();
        if (timeout.count() > 0 && std::chrono::steady_clock::now() - grewAt >= timeout)
            return EndTouchTestWithoutProgress(*live);
    }
}

TestSequence::Coverage TestSequence::CountCoverage(MapData *live) const {
    map_.CopyLive(live);
    Coverage coverage;
    coverage.nodes = live->rows * live->cols;
    for (int x = 0; x < live->rows; ++x) {
        for (int y = 0; y < live->cols; ++y) {
            coverage.covered += live->state[y][x] == NODE_TOUCHED;
            coverage.masked += live->state[y][x] == NODE_MASKED;
        }
    }
    return coverage;
}

// The touch test gave up waiting: a finding that names the nodes no touch
// ever reached (the first few of them, and how many in all).
CheckResult TestSequence::EndTouchTestWithoutProgress(const MapData &live) {
    constexpr int NAMED_NODES = 12;
    std::string nodes;
    int untouched = 0;
    for (int x = 0; x < live.rows; ++x) {
        for (int y = 0; y < live.cols; ++y) {
            if (live.state[y][x] != NODE_NORMAL)
                continue;
            if (++untouched <= NAMED_NODES) {
                char node[48];
                std::snprintf(node, sizeof node, "%s(X: %02d Y: %02d)", untouched > 1 ? " " : "", x, y);
                nodes += node;
            }
        }
    }
    if (untouched > NAMED_NODES)
        nodes += " ...";
    char summary[96];
    std::snprintf(summary, sizeof summary, "共有 %d 个格子没有触摸信号：", untouched);
    return CheckResult::Finding(numbered_advice({
                                    summary + nodes,
                                    "请检查这些格子所在的X/Y感应线与FPC连接是否正常。",
                                    ADVICE_U1_BONDING,
                                }),
                                RESULT_TIMEOUT);
}

// The coverage the test reached, for the run's observers: every node's mark
// and the counts, with the time to full coverage when it was reached.
void TestSequence::KeepCoverage() {
    auto live = std::make_unique<MapData>();
    const Coverage coverage = CountCoverage(live.get());
    FrameRecord frame;
    frame.kind = "coverage";
    frame.test = 7;
    frame.xLines = live->rows;
    frame.yLines = live->cols;
    frame.values.reserve(size_t(coverage.nodes));
    for (int x = 0; x < live->rows; ++x) {
        for (int y = 0; y < live->cols; ++y)
            frame.values.push_back(live->state[y][x]);
    }
    Measure("coverage.covered", coverage.covered, "", coverage.nodes - coverage.masked);
    Measure("coverage.masked", coverage.masked);
    Measure("coverage.cycles", double(touchCycles_));
    if (coverage.nodes > 0 && coverage.covered + coverage.masked == coverage.nodes) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - touchStarted_;
        Measure("coverage.seconds", took.count(), "s");
    }
    KeepFrame(std::move(frame));
}

}  // namespace quillfen
