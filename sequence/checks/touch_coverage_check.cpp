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

}  // namespace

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
