// Statistics and node maps on small hand-built stores.
#include "access/controller_kind.h"
#include "analysis/node_maps.h"
#include "analysis/stats.h"
#include "tests/support/run_day_totals_check.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillfen::records {
namespace {

using namespace quillfen::analysis;

using testing::make_run;
using testing::play;
using testing::TempStore;

void record(RecordingObserver &observer, const std::string &label,
            const testing::SyntheticRun &run) {
    observer.SetNextLabel(label);
    play(observer, run);
}

// Board A fails then passes (a retest), B passes, C fails at test 4, one
// unlabelled run passes and one is stopped; two stations.
class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingObserver one(store.path(), TempStore::station("line-1"));
        RecordingObserver two(store.path(), TempStore::station("line-2"));
        record(one, "A", make_run(1, 6));
        record(one, "B", make_run(2));
        record(two, "A", make_run(3));
        record(two, "C", make_run(4, 4));
        record(two, "", make_run(5));
        testing::SyntheticRun stopped = make_run(6, 3);
        stopped.tests.back().outcome = TestOutcome::Stopped;
        stopped.tests.back().advice.clear();
        stopped.verdict = RunVerdict::Stopped;
        record(one, "", stopped);
        db = open_store_for_reading(store.path());
    }
    TempStore store;
    std::unique_ptr<Database> db;
};

TEST_F(StatsTest, YieldCountsBoardsByLabel) {
    const RunStats stats = run_stats(*db, {}, StatsGrouping::Station);
    const YieldCounts &t = stats.total;
    EXPECT_EQ(t.runs, 6);
    EXPECT_EQ(t.judged, 5);
    EXPECT_EQ(t.passes, 3);
    EXPECT_EQ(t.failures, 2);
    EXPECT_EQ(t.stopped, 1);
    EXPECT_EQ(t.firstRuns, 4);  // A, B, C and the unlabelled pass
    EXPECT_EQ(t.firstPasses, 2);
    EXPECT_EQ(t.retests, 1);  // A's second run
    EXPECT_DOUBLE_EQ(t.Yield(), 0.6);
    EXPECT_DOUBLE_EQ(t.FirstPassYield(), 0.5);
    EXPECT_DOUBLE_EQ(t.RetestRate(), 0.2);

    ASSERT_EQ(stats.groups.size(), 2u);
    EXPECT_EQ(stats.groups[0].key, "line-1");
    EXPECT_EQ(stats.groups[0].runs, 3);
    EXPECT_EQ(stats.groups[0].retests, 0);
    EXPECT_EQ(stats.groups[1].key, "line-2");
    EXPECT_EQ(stats.groups[1].retests, 1);  // A's second run was on line 2
    EXPECT_EQ(stats.groups[1].firstRuns, 2);

    const std::vector<std::pair<int, int64_t>> byTest{{4, 1}, {6, 1}};
    EXPECT_EQ(stats.failuresByTest, byTest);
    ASSERT_EQ(stats.failuresByAdvice.size(), 2u);
    EXPECT_EQ(stats.failuresByAdvice[0].second, 2);
    EXPECT_EQ(stats.failuresByAdvice[0].first.rfind("请检查核心板U", 0), 0u);

    const RunStats byDay = run_stats(*db, {}, StatsGrouping::Day);
    ASSERT_EQ(byDay.groups.size(), 1u);
    EXPECT_EQ(byDay.groups[0].key, utc_now().substr(0, 10));
}

// A board's second run stays a retest when its first run is not selected.
TEST_F(StatsTest, RetestBeyondTheSelectionIsNoFirstPass) {
    const std::vector<RunRow> runs = list_runs(*db, {});
    RunFilter fromSecondA;
    fromSecondA.since = runs[3].startedAt;  // newest first: A's second run
    ASSERT_EQ(runs[3].label, "A");
    const RunStats stats = run_stats(*db, fromSecondA, StatsGrouping::None);
    EXPECT_EQ(stats.total.runs, 4);
    EXPECT_EQ(stats.total.retests, 1);
    EXPECT_EQ(stats.total.firstRuns, 2);  // C and the unlabelled pass

    RunFilter labelA;
    labelA.label = "A";
    EXPECT_EQ(run_stats(*db, labelA, StatsGrouping::None).total.firstPasses, 0);
}

// Whole days are counted from the day totals the store keeps as runs are
// written, part days from their runs: every way a run can end (an access
// error, a run whose process died) counts the same either way.
TEST_F(StatsTest, DayTotalsCountEachRunAsItsRowsDo) {
    {
        RecordingObserver one(store.path(), TempStore::station("line-1"));
        record(one, "B", testing::access_error_run(7, 5));
        record(one, "B", make_run(8));        // B's second judged run: a retest
        one.SetNextLabel("D");
        play(one, make_run(9), 3);  // dies after test 3
    }
    testing::expect_day_totals_as_counted(*db, "after every kind of run");

    const std::vector<RunRow> runs = list_runs(*db, {});
    RunFilter today = today_filter();
    RunFilter partDay;  // the same runs, counted from their rows
    partDay.since = runs.back().startedAt;
    for (const StatsGrouping grouping : {StatsGrouping::None, StatsGrouping::Day, StatsGrouping::Station}) {
        const RunStats whole = run_stats(*db, today, grouping), part = run_stats(*db, partDay, grouping);
        ASSERT_EQ(whole.groups.size(), part.groups.size());
        for (size_t i = 0; i <= whole.groups.size(); ++i) {
            const YieldCounts &w = i < whole.groups.size() ? whole.groups[i] : whole.total;
            const YieldCounts &p = i < part.groups.size() ? part.groups[i] : part.total;
            SCOPED_TRACE(w.key);
            EXPECT_EQ(w.key, p.key);
            EXPECT_EQ(std::vector<int64_t>({w.runs, w.passes, w.failures, w.errors, w.stopped,
                                            w.incomplete, w.firstRuns, w.firstPasses, w.retests}),
                      std::vector<int64_t>({p.runs, p.passes, p.failures, p.errors, p.stopped,
                                            p.incomplete, p.firstRuns, p.firstPasses, p.retests}));
        }
    }
    const YieldCounts t = run_stats(*db, today, StatsGrouping::None).total;
    EXPECT_EQ(t.runs, 9);
    EXPECT_EQ(t.errors, 1);
    EXPECT_EQ(t.incomplete, 1);
    EXPECT_EQ(t.retests, 2);  // A's and B's second judged runs
}

TEST(AdviceLines, NumbersAreDropped) {
    const std::pair<const char *, const char *> cases[] = {
        {"->1：请检查核心板U1邦定是否正常。", "请检查核心板U1邦定是否正常。"},
        {"->12:check", "check"},
        {"3、check", "check"},
        {"check 4", "check 4"},
        {"->check", "->check"},
    };
    for (const auto &[line, want] : cases)
        EXPECT_EQ(advice_without_number(line), want) << line;
}

// Runs with known frames: the maps from the day totals equal the maps read
// from every frame, and equal what the frames say.
TEST(NodeMaps, DayTotalsAgreeWithTheFrames) {
    TempStore store;
    RecordingObserver observer(store.path(), TempStore::station());
    const int RUNS = 5;
    std::vector<testing::SyntheticRun> runs;
    for (int i = 0; i < RUNS; ++i)
        runs.push_back(make_run(40 + unsigned(i), i < 3 ? 6 : 0));
    // The last run: node 7 out of range and never touched counts once; node
    // 9 is only never touched; masked node 11 counts not.
    testing::SyntheticRun &odd = runs.back();
    for (FrameRecord &f : odd.frames) {
        if (f.kind == "raw-flags")
            f.values[7] = 1;
        if (f.kind == "coverage")
            f.values[7] = f.values[9] = 0, f.values[11] = 1;
    }
    for (const auto &run : runs)
        record(observer, "L", run);
    auto db = open_store_for_reading(store.path());

    RunFilter scan;  // a label filter reads every frame
    scan.label = "L";
    for (NodeMapKind kind : {NodeMapKind::Failures, NodeMapKind::RawMean, NodeMapKind::RawSpread}) {
        const NodeMap fromTotals = node_map(*db, kind, {});
        const NodeMap fromFrames = node_map(*db, kind, scan);
        EXPECT_EQ(fromTotals.runs, RUNS);
        EXPECT_EQ(fromTotals.runs, fromFrames.runs);
        ASSERT_EQ(fromTotals.values.size(), size_t(MATRIX_NODES));
        for (size_t i = 0; i < fromTotals.values.size(); ++i)
            ASSERT_NEAR(fromTotals.values[i], fromFrames.values[i], 1e-9) << i;
    }

    const NodeMap failures = node_map(*db, NodeMapKind::Failures, {});
    EXPECT_EQ(failures.values[3 * MATRIX_Y_LINES + 5], 3);  // the three runs failing test 6
    EXPECT_EQ(failures.values[7], 1);
    EXPECT_EQ(failures.values[9], 1);
    EXPECT_EQ(failures.values[11], 0);
    EXPECT_EQ(failures.values[0], 0);

    const NodeMap mean = node_map(*db, NodeMapKind::RawMean, {});
    const NodeMap spread = node_map(*db, NodeMapKind::RawSpread, {});
    for (size_t node : {size_t(0), size_t(3 * MATRIX_Y_LINES + 5), size_t(MATRIX_NODES - 1)}) {
        double sum = 0, sumSq = 0;
        for (const auto &run : runs) {
            const double v = run.frames[0].values[node];
            sum += v;
            sumSq += v * v;
        }
        const double m = sum / RUNS;
        EXPECT_NEAR(mean.values[node], m, 1e-9);
        EXPECT_NEAR(spread.values[node], std::sqrt(sumSq / RUNS - m * m), 1e-6);
    }
}

// A selection that starts within a day reads that day's frames, not its totals.
TEST(NodeMaps, PartOfADayReadsOnlyItsRuns) {
    TempStore store;
    RecordingObserver observer(store.path(), TempStore::station());
    record(observer, "", make_run(50, 6));
    record(observer, "", make_run(51, 6));
    auto db = open_store_for_reading(store.path());
    RunFilter lastOnly;
    lastOnly.since = list_runs(*db, {})[0].startedAt;
    const NodeMap map = node_map(*db, NodeMapKind::Failures, lastOnly);
    EXPECT_EQ(map.runs, 1);
    EXPECT_EQ(map.values[3 * MATRIX_Y_LINES + 5], 1);
    EXPECT_EQ(node_map(*db, NodeMapKind::Failures, {}).values[3 * MATRIX_Y_LINES + 5], 2);
}

}  // namespace
}  // namespace quillfen::records
