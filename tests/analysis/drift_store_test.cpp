// Process control kept in the station's store as runs are recorded: the
// baseline learned from the first passing runs, a drifting node's alarm with
// where its shift began, its clearing, a baseline reset, marginal passes.
#include "analysis/drift_keeper.h"
#include "analysis/drift_store.h"
#include "records/sqlite_db.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>


namespace quillfen::analysis {
namespace {

using records::testing::make_run;
using records::testing::play;
using records::testing::SyntheticRun;
using records::testing::TempStore;

// Each node around its own mean (15500 + a pattern), 10 counts above it in
// one run and below it in the next, so the baseline learns each node's mean
// exactly and its sigma as 10 counts: no false alarms from a baseline that
// happened to be learned off the mean (the engine's statistics are checked
// against R elsewhere).
class DriftStoreTest : public ::testing::Test {
protected:
    DriftStoreTest() : recorder(store.path(), TempStore::station("line-1")) {
        settings.baselineRuns = 50;
        keeper = std::make_unique<DriftKeeper>(settings);
        recorder.SetAfterRun(keeper.get());
    }

    // Records a run whose raw frame is each node's mean plus noise, with
    // `shift` added to node (x, y); failAt as make_run.
    std::string record(double shift = 0, int x = 3, int y = 40, int failAt = 0) {
        SyntheticRun run = make_run(++runs, failAt);
        for (FrameRecord &frame : run.frames) {
            if (frame.kind != "raw") continue;
            const int noise = runs % 2 ? 10 : -10;
            for (int i = 0; i < MATRIX_NODES; ++i) frame.values[i] = int16_t(15500 + i % 97 * 3 + noise);
            frame.values[x * MATRIX_Y_LINES + y] += int16_t(shift);
            if (failAt == 6) frame.values[3 * MATRIX_Y_LINES + 5] = 13000;
        }
        play(recorder, run);
        return recorder.CurrentRunId();
    }

    std::unique_ptr<records::Database> reader() { return records::open_store_for_reading(store.path()); }

    TempStore store;
    records::RecordingObserver recorder;
    DriftSettings settings;
    std::unique_ptr<DriftKeeper> keeper;
    unsigned runs = 0;
};

TEST_F(DriftStoreTest, ADriftingNodeRaisesOneAlarmNamingWhereItBeganAndClearsWhenBack) {
    for (int i = 0; i < 50; ++i) record();
    record(0, 0, 0, 6);  // failed test 6: passed over
    {
        auto db = reader();
        const std::vector<BaselineStatus> status = baseline_status(*db, "");
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].learned, 50);
        EXPECT_FALSE(status[0].completeAt.empty());
        const Baseline baseline = load_baseline(*db, "line-1");
        ASSERT_EQ(baseline.mean.size(), size_t(MATRIX_NODES));
        EXPECT_NEAR(baseline.mean[3 * MATRIX_Y_LINES + 40], 15500 + (3 * 52 + 40) % 97 * 3, 1e-9);
        EXPECT_NEAR(baseline.sigma[3 * MATRIX_Y_LINES + 40], 10 * std::sqrt(50.0 / 49.0), 1e-9);
    }
    std::string before;
    for (int i = 0; i < 20; ++i) before = record();
    EXPECT_TRUE(keeper->TakeRaised().empty()) << "a healthy station raised an alarm";

    // From here node (3, 40) sits 6 sigma high.
    std::string shiftStart, raisedAt;
    std::vector<std::string> shifted;
    std::vector<DriftAlarm> raised;
    for (int i = 0; i < 10 && raised.empty(); ++i) {
        shifted.push_back(record(60));
        raised = keeper->TakeRaised();
    }
    ASSERT_EQ(raised.size(), 1u) << "no alarm after 10 shifted runs";
    const DriftAlarm &alarm = raised[0];
    EXPECT_EQ(std::make_pair(alarm.x, alarm.y), std::make_pair(3, 40));
    EXPECT_EQ(node_name(alarm.x, alarm.y), "Tx=40,Rx=3");
    EXPECT_EQ(alarm.direction, DriftDirection::Up);
    EXPECT_EQ(alarm.raisedRunId, shifted.back());
    EXPECT_LE(shifted.size(), 4u);  // EWMA: 3 runs at 6 sigma, CUSUM: 4
    // The shift began at the first shifted run, or at the run before it
    // when the CUSUM had not come back to 0 yet.
    EXPECT_TRUE(alarm.beganRunId == shifted[0] || alarm.beganRunId == before) << alarm.beganRunId;
    const double mean = 15500 + (3 * 52 + 40) % 97 * 3;
    EXPECT_GT(alarm.level, mean + 15);
    EXPECT_NEAR(alarm.toLimit, RANGE_CHECK_MAX - alarm.level, 1e-9);

    // One alarm while the shift lasts; cleared once the node is back.
    for (int i = 0; i < 5; ++i) record(60);
    EXPECT_TRUE(keeper->TakeRaised().empty());
    ASSERT_EQ(drift_alarms(*reader(), "line-1", false).size(), 1u);
    for (int i = 0; i < 120; ++i) record(0);
    EXPECT_TRUE(drift_alarms(*reader(), "", false).empty());
    const std::vector<DriftAlarm> history = drift_alarms(*reader(), "", true);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].clearedAt.empty());
}

TEST_F(DriftStoreTest, ResetLearnsAfreshAndClearsAlarms) {
    for (int i = 0; i < 50; ++i) record();
    for (int i = 0; i < 8; ++i) record(-80);
    ASSERT_EQ(drift_alarms(*reader(), "", false).size(), 1u);
    EXPECT_EQ(drift_alarms(*reader(), "", false)[0].direction, DriftDirection::Down);
    {
        records::Database db(store.path(), records::OpenMode::ReadWrite);
        records::Transaction transaction(db);
        reset_baseline(db, "line-1", "2030-01-02T03:04:05.000000Z", 30);
        transaction.Commit();
    }
    auto db = reader();
    EXPECT_TRUE(drift_alarms(*db, "", false).empty());
    const std::vector<BaselineStatus> status = baseline_status(*db, "line-1");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].resetAt, "2030-01-02T03:04:05.000000Z");
    EXPECT_EQ(status[0].learnRuns, 30);
    EXPECT_EQ(status[0].learned, 0);
    EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM spc_baseline_resets WHERE station = 'line-1'"), 1);
    db.reset();
    // The node's new level is the new baseline: no alarm.
    for (int i = 0; i < 40; ++i) record(-80);
    EXPECT_TRUE(drift_alarms(*reader(), "", false).empty());
    EXPECT_EQ(baseline_status(*reader(), "")[0].runsSince, 10);
}

// The CUSUM's decision interval h (a station setting) decides when a step
// of about 2 sigma is alarmed: C+ gains about 1.5 a run (the EWMA is kept
// out of it with L 10), so h 8 alarms after about 6 runs, h 16 after
// about 11. Each case learns its baseline afresh with its own settings.
TEST_F(DriftStoreTest, TheCusumsDecisionIntervalSetsWhenAStepIsAlarmed) {
    const struct {
        double h;
        size_t earliest, latest;  // the shifted run that raises the alarm
    } cases[] = {{16, 10, 12}, {8, 5, 7}, {4, 3, 4}};
    record();  // the store, for the first reset (two runs: the noise keeps its turn)
    record();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.h);
        settings.parameters.cusum.h = c.h;
        settings.parameters.ewma.width = 10;
        keeper = std::make_unique<DriftKeeper>(settings);
        recorder.SetAfterRun(keeper.get());
        {
            records::Database db(store.path(), records::OpenMode::ReadWrite);
            records::Transaction transaction(db);
            reset_baseline(db, "line-1", "2030-01-02T03:04:" + std::to_string(10 + int(c.h)) + ".000000Z", 50);
            transaction.Commit();
        }
        for (int i = 0; i < 50; ++i) record();
        ASSERT_TRUE(keeper->TakeRaised().empty());
        std::vector<DriftAlarm> raised;
        size_t shifted = 0;
        while (raised.empty() && shifted < 20) {
            record(20);
            ++shifted;
            raised = keeper->TakeRaised();
        }
        ASSERT_EQ(raised.size(), 1u) << "no alarm after 20 runs 2 sigma high";
        EXPECT_EQ(raised[0].statistic, "cusum");
        EXPECT_GE(shifted, c.earliest);
        EXPECT_LE(shifted, c.latest);
    }
}

TEST_F(DriftStoreTest, PassesCloseToALimitAreMarginalWithTheirNodes) {
    record();
    record(-1400, 2, 7);  // 15500 + pattern - 1400: within 300 counts of 14000
    const std::string failing = record(0, 0, 0, 6);  // a failing run is never marginal
    auto db = reader();
    auto q = db->Query("SELECT run_id, x, y, value, guard FROM marginal_nodes");
    ASSERT_TRUE(q->Step());
    EXPECT_EQ(q->Int(1), 2);
    EXPECT_EQ(q->Int(2), 7);
    EXPECT_LT(q->Int(3), RANGE_CHECK_MIN + 300);
    EXPECT_EQ(q->Real(4), 300);
    EXPECT_FALSE(q->Step());
}

// A store the release before process control made (three runs on the
// simulated board, schema 3) is migrated in place by the next run and keeps
// every run; process control begins with that run.
TEST(DriftStoreMigration, AStoreOfTheReleaseBeforeKeepsItsRuns) {
    TempStore store;
    std::filesystem::copy_file(QUILLFEN_SOURCE_DIR "/tests/records/data/store-schema3.sqlite", store.path());
    EXPECT_EQ(records::open_store_for_reading(store.path())->QueryInt("PRAGMA user_version"), 3);
    records::RecordingObserver recorder(store.path(), TempStore::station("fixture-1"));
    DriftKeeper keeper;
    recorder.SetAfterRun(&keeper);
    play(recorder, make_run(1));
    ASSERT_FALSE(recorder.Failing()) << recorder.TakeError().value_or("");
    auto db = records::open_store_for_reading(store.path());
    EXPECT_EQ(db->QueryInt("PRAGMA user_version"), records::SCHEMA_VERSION);
    EXPECT_EQ(records::list_runs(*db, {}).size(), 4u);
    EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM runs WHERE station = 'fixture-1' AND verdict = 'pass'"), 4);
    const std::vector<BaselineStatus> status = baseline_status(*db, "fixture-1");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].learned, 1);
}

TEST(DriftNames, NodeNamesBothWays) {
    int x = -1, y = -1;
    EXPECT_TRUE(parse_node_name("Tx=40,Rx=3", &x, &y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(3, 40));
    EXPECT_TRUE(parse_node_name("5,7", &x, &y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(5, 7));
    for (const char *bad : {"", "Tx=1", "Tx=-1,Rx=2", "3,4,5", "Rx=1,Tx=2", "1,2x"})
        EXPECT_FALSE(parse_node_name(bad, &x, &y)) << bad;
}

}  // namespace
}  // namespace quillfen::analysis
