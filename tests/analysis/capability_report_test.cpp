// Capability of every node and measurement over a store: the figures from
// the day totals equal those from the frames themselves, partial days
// included; too few days fall back to the moving range; worst first.
#include "analysis/capability_report.h"
#include "records/store.h"
#include "tests/support/dated_run.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace quillfen::analysis {
namespace {

using records::testing::make_run;
using records::testing::TempStore;

// Writes runs of a station at chosen times as the recorder writes them, day
// totals included. Node (1, 2) sits 200 counts higher each day; node (4, 5)
// sits 600 counts from the lower limit with a spread of 100 (the worst).
class CapabilityReportTest : public ::testing::Test {
protected:
    void Write(const std::string &station, int days, int runsPerDay) {
        records::OpenNote note;
        auto db = records::open_store_for_writing(store.path(), &note);
        std::mt19937 random(9);
        std::normal_distribution<double> noise(0, 30);
        for (int day = 0; day < days; ++day)
            for (int run = 0; run < runsPerDay; ++run) {
                const bool failing = run == 3;  // one run a day fails test 6 at node (0, 0)
                records::testing::SyntheticRun synthetic = make_run(unsigned(day * 100 + run), failing ? 6 : 0);
                for (FrameRecord &frame : synthetic.frames) {
                    if (frame.kind != "raw") continue;
                    for (int i = 0; i < MATRIX_NODES; ++i) frame.values[size_t(i)] = int16_t(16000 + noise(random));
                    frame.values[1 * MATRIX_Y_LINES + 2] += int16_t(200 * day);
                    frame.values[4 * MATRIX_Y_LINES + 5] = int16_t(14600 + 100 * noise(random) / 30);
                    if (failing) frame.values[0] = 13500;
                }
                // Test 7's seconds vary by run and by day.
                for (TestRecord &t : synthetic.tests)
                    for (Measurement &m : t.measurements)
                        if (m.name == "coverage.seconds") {
                            m.value = 2 + run % 5 * 0.3 + day * 0.1;
                            seconds.push_back(m.value);
                            secondsDays.push_back(day);
                        }
                char at[48];
                std::snprintf(at, sizeof at, "2024-03-%02dT%02d:00:00.000000Z", 1 + day, 1 + run);
                ids.push_back(records::testing::write_dated_run(*db, TempStore::station(station), at, synthetic));
            }
    }

    // The report read from every selected frame: a filter on the run ids
    // cannot be answered from the day totals.
    std::vector<CharacteristicCapability> FromFrames(records::SqlSource &db, records::RunFilter filter) {
        std::vector<std::string> all;
        for (const records::RunRow &row : records::list_runs(db, filter)) all.push_back(row.id);
        filter = {};
        filter.ids = all;
        return capability_report(db, filter);
    }

    TempStore store;
    std::vector<std::string> ids;
    std::vector<double> seconds;  // test 7's, in time order
    std::vector<int64_t> secondsDays;
};

void expect_same(const std::vector<CharacteristicCapability> &a, const std::vector<CharacteristicCapability> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const Capability &x = a[i].capability, &y = b[i].capability;
        const std::string what = a[i].station + " " + a[i].characteristic;
        ASSERT_EQ(a[i].characteristic, b[i].characteristic) << i;
        EXPECT_EQ(x.n, y.n) << what;
        EXPECT_NEAR(x.mean, y.mean, 1e-9) << what;
        EXPECT_DOUBLE_EQ(x.insideShare, y.insideShare) << what;
        EXPECT_EQ(x.withinMethod, y.withinMethod) << what;
        EXPECT_EQ(x.reason, y.reason) << what;
        if (x.cpk && y.cpk) {
            EXPECT_NEAR(*x.withinSigma, *y.withinSigma, 1e-9) << what;
            EXPECT_NEAR(*x.overallSigma, *y.overallSigma, 1e-9) << what;
            EXPECT_NEAR(*x.cpk, *y.cpk, 1e-9) << what;
        }
    }
}

TEST_F(CapabilityReportTest, DayTotalsGiveWhatTheFramesGive) {
    Write("line-1", 7, 6);
    auto db = records::open_store_for_reading(store.path());
    const std::vector<CharacteristicCapability> report = capability_report(*db, {});
    ASSERT_EQ(report.size(), size_t(MATRIX_NODES) + 1);  // every node and test 7's seconds
    expect_same(report, FromFrames(*db, {}));

    // The worst first: the node that fails, then the node near the lower
    // limit, pooled within days.
    EXPECT_EQ(report[0].characteristic, "Tx=0,Rx=0");
    EXPECT_EQ(report[1].characteristic, "Tx=5,Rx=4");
    EXPECT_EQ(report[1].capability.withinMethod, WithinSigmaMethod::PooledSubgroups);
    EXPECT_NEAR(*report[1].capability.cpk, 600.0 / 300, 0.35);
    // The node that moves each day: its overall sigma sees the moves, its
    // within sigma does not.
    for (const CharacteristicCapability &row : report)
        if (row.x == 1 && row.y == 2) {
            EXPECT_GT(*row.capability.overallSigma, 10 * *row.capability.withinSigma);
        }
    // Node (0, 0) was out of range in one run a day.
    for (const CharacteristicCapability &row : report)
        if (row.x == 0 && row.y == 0) {
            EXPECT_DOUBLE_EQ(row.capability.insideShare, 1 - 1.0 / 6);
        }
    // Test 7's seconds: recorded with an upper limit only, in passing runs.
    const auto found = std::find_if(report.begin(), report.end(), [](const CharacteristicCapability &row) {
        return row.characteristic == "coverage.seconds";
    });
    ASSERT_NE(found, report.end());
    const CharacteristicCapability &seconds = *found;
    EXPECT_EQ(seconds.capability.n, 7 * 5);
    EXPECT_EQ(seconds.limits.upper, 30);
    // From the database's sums per day: as from the values themselves.
    SpecLimits upper;
    upper.upper = 30;
    const Capability direct = capability(this->seconds, secondsDays, upper);
    ASSERT_TRUE(seconds.capability.reason.empty()) << seconds.capability.reason;
    EXPECT_EQ(seconds.capability.withinMethod, WithinSigmaMethod::PooledSubgroups);
    EXPECT_NEAR(seconds.capability.mean, direct.mean, 1e-9);
    EXPECT_NEAR(*seconds.capability.withinSigma, *direct.withinSigma, 1e-9);
    EXPECT_NEAR(*seconds.capability.overallSigma, *direct.overallSigma, 1e-9);
    EXPECT_NEAR(*seconds.capability.cpk, *direct.cpk, 1e-9);
    EXPECT_DOUBLE_EQ(seconds.capability.insideShare, 1);

    // Partial days at both ends: their frames, the whole days between from the totals.
    records::RunFilter partial;
    partial.since = "2024-03-02T03:30:00";
    partial.until = "2024-03-07T02:30:00";
    partial.station = "line-1";
    expect_same(capability_report(*db, partial), FromFrames(*db, partial));
}

TEST_F(CapabilityReportTest, TooFewDaysUseTheMovingRange) {
    Write("line-2", 2, 20);
    auto db = records::open_store_for_reading(store.path());
    const std::vector<CharacteristicCapability> report = capability_report(*db, {});
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0].capability.withinMethod, WithinSigmaMethod::MovingRange);
    expect_same(report, FromFrames(*db, {}));
    records::RunFilter none;
    none.station = "nowhere";
    EXPECT_TRUE(capability_report(*db, none).empty());
}

}  // namespace
}  // namespace quillfen::analysis
