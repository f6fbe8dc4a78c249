// quillfen-records spc, map --kind cpk|drift, list --marginal and the
// marginal line of stats as a user runs them: on a station whose node
// (3, 40) shifted after its baseline and one of whose passes was marginal.
#include "analysis/drift_keeper.h"
#include "mapview/band_map_paint.h"
#include "records/recording_observer.h"
#include "tests/support/dated_run.h"
#include "tests/support/shell_command.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace quillfen::records {
namespace {

using testing::make_run;
using testing::play;
using testing::TempStore;
using Result = ::quillfen::testing::CommandResult;

// Runs the records tool through a shell on prepared stores and checks its exit status, its text,
// its JSON as Python reads it, and the pictures it draws. Each fixture fills a fresh store in
// SetUp, and its tool() builds the command line that points to that store; this function joins the
// error stream to the output so both are searched as one string. SpcToolTest plays runs through an
// observer with a drift keeper attached, while XbarSChartTest writes runs with chosen start times.
// In a command ending in a pipe, the redirection applies to the last program only.
Result run(const std::string &command) { return ::quillfen::testing::run_command(command + " 2>&1"); }

// Each node around its own mean, 10 counts above it and below it by turns
// (no false alarms from a baseline learned off the mean); 30 runs learn the
// baseline, then node (3, 40) sits 60 counts high for 8 runs. Run 5 is a
// pass with node (2, 7) 100 counts from the lower limit: marginal.
class SpcToolTest : public ::testing::Test {
protected:
    // Plays 38 runs in order. Seeds, learning and the later shift all hang on the index i, which
    // is zero-based: i = 4 is run 5 and i = 30 is run 31.
    void SetUp() override {
        analysis::DriftSettings settings;
        settings.baselineRuns = 30;
        // Declared before the recorder, which is given its address, so that it is destroyed after
        // the recorder.
        analysis::DriftKeeper keeper(settings);
        RecordingObserver recorder(store.path(), TempStore::station("line-1"));
        // Attached before the first run, so the keeper sees all 30 runs it is to learn from.
        recorder.SetAfterRun(&keeper);
        for (int i = 0; i < 38; ++i) {
            testing::SyntheticRun r = make_run(unsigned(i + 1));
            for (FrameRecord &frame : r.frames) {
                if (frame.kind != "raw") continue;
                // Nodes get base values from 15500 to 15788. Node (3, 40) is n = 3 * 52 + 40 =
                // 196, and 196 % 97 = 2 gives 15506, so its runs alternate between 15496 and
                // 15516.
                for (int n = 0; n < MATRIX_NODES; ++n)
                    frame.values[size_t(n)] = int16_t(15500 + n % 97 * 3 + (i % 2 ? 10 : -10));
                // Starts at the first run after the 30 of the baseline. Starting earlier would
                // teach the keeper the shift as normal. The node now alternates between 15556 and
                // 15576.
                if (i >= 30) frame.values[3 * MATRIX_Y_LINES + 40] += 60;
                // Replaces the value, here 15532, instead of adding to it, and falls within the
                // learning runs.
                if (i == 4) frame.values[2 * MATRIX_Y_LINES + 7] = 14100;
            }
            play(recorder, r);
            // Taken while run 5 is still the current one; the marginal test looks for this id in
            // the list.
            if (i == 4) marginalId = recorder.CurrentRunId();
        }
        // A fatal failure in SetUp keeps the test body from running on a store that is only partly
        // filled.
        ASSERT_FALSE(recorder.Failing());
    }
    // The store option goes last, so a pipe has to be appended to the result and not passed in
    // args.
    std::string tool(const std::string &args) const {
        return std::string(QUILLFEN_RECORDS_TOOL) + " " + args + " --records " + store.path();
    }
    TempStore store;
    std::string marginalId;
};

// The tool names nodes as Tx, Rx, the reverse of the matrix order used above: node (3, 40) is
// printed as Tx=40,Rx=3.
TEST_F(SpcToolTest, AlarmsNameTheNodeAndABaselineResetClearsThem) {
    const Result alarms = run(tool("spc alarms"));
    ASSERT_EQ(alarms.status, 0) << alarms.out;
    EXPECT_NE(alarms.out.find("line-1   Tx=40,Rx=3  up"), std::string::npos) << alarms.out;
    const Result json = run(tool("spc alarms --json") + " | /usr/bin/python3 -c 'import json, sys; "
                            "a = json.load(sys.stdin); print(len(a), a[0][\"node\"], a[0][\"direction\"], "
                            "a[0][\"to_limit\"] > 1800)'");
    // Exactly one alarm: neither the alternation of the other nodes nor the single low value in
    // run 5 raises one.
    EXPECT_EQ(json.out, "1 Tx=40,Rx=3 up True\n");

    // 40 differs from the 30 that SetUp used, so the status read below can only come from this
    // reset.
    const Result reset = run(tool("spc baseline --station line-1 --runs 40"));
    ASSERT_EQ(reset.status, 0) << reset.out;
    EXPECT_NE(reset.out.find("learning from its next 40 runs"), std::string::npos) << reset.out;
    EXPECT_EQ(run(tool("spc alarms")).out, "no active drift alarms\n");
    const Result all = run(tool("spc alarms --all --json") + " | /usr/bin/python3 -c 'import json, sys; "
                           "print([a[\"cleared_at\"] is not None for a in json.load(sys.stdin)])'");
    // The reset marks the alarm as cleared and does not delete it: the plain list is empty, yet
    // --all still returns it with a time in cleared_at.
    EXPECT_EQ(all.out, "[True]\n");
    const Result status = run(tool("spc baseline --json") + " | /usr/bin/python3 -c 'import json, sys; "
                              "b = json.load(sys.stdin)[0]; print(b[\"learn_runs\"], b[\"learned\"], b[\"complete_at\"])'");
    // Learning starts from nothing: the 38 runs already stored do not count towards the new 40.
    EXPECT_EQ(status.out, "40 0 None\n");
}

TEST_F(SpcToolTest, CapabilityWorstFirstAsTableAndJson) {
    const Result table = run(tool("spc capability --top 2"));
    ASSERT_EQ(table.status, 0) << table.out;
    // The first line names the station, the second holds the column headings and the third is the
    // worst characteristic.
    std::istringstream lines(table.out);
    std::string station, heading, worst;
    std::getline(lines, station);
    std::getline(lines, heading);
    std::getline(lines, worst);
    EXPECT_EQ(station, "station line-1");
    // The node that came within 100 counts of a limit once is the worst.
    EXPECT_EQ(worst.rfind("Tx=7,Rx=2 ", 0), 0u) << table.out;
    // The 32 x 52 matrix has 1664 nodes, and coverage.seconds makes 1665 characteristics; two are
    // shown, so 1663 remain.
    EXPECT_NE(table.out.find("... 1663 more characteristics"), std::string::npos) << table.out;

    const Result json = run(tool("spc capability --json") +
                            " | /usr/bin/python3 -c 'import json, sys; c = json.load(sys.stdin); "
                            "k = [r for r in c if r[\"cpk\"] is not None]; "
                            "print(len(c), k == sorted(k, key=lambda r: r[\"cpk\"]), c[0][\"characteristic\"], "
                            "c[-1][\"characteristic\"], c[-1][\"upper_limit\"])'");
    // Entries without a Cpk are left out of the order check because Python cannot compare None
    // with a number. Its sort is stable, so equal values cannot upset the comparison.
    EXPECT_EQ(json.out, "1665 True Tx=7,Rx=2 coverage.seconds 30\n");
}

TEST_F(SpcToolTest, ChartsAsSvgAndPngWithTheirViolations) {
    const std::string svg = store.folder() + "/chart.svg", png = store.folder() + "/chart.png";
    // The node is given as TX,RX, so 40,3 is the shifted matrix node (3, 40). The format follows
    // from the file's extension.
    const Result drawn = run(tool("spc chart --node 40,3 --out " + svg));
    ASSERT_EQ(drawn.status, 0) << drawn.out;
    EXPECT_NE(drawn.out.find("node Tx=40,Rx=3 on line-1, 38 runs"), std::string::npos) << drawn.out;
    // The shift breaks Nelson's rules, each named with its runs.
    EXPECT_NE(drawn.out.find("\n  n1 (1 point beyond 3 sigma): run 3"), std::string::npos) << drawn.out;
    const Result parsed = run("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as e; "
                              "r = e.parse(sys.argv[1]).getroot(); t = [x.text for x in r.iter() if x.text]; "
                              "print(any(\"Tx=40,Rx=3\" in s for s in t), any(\"control limits\" in s for s in t))' " + svg);
    // Parsing the file as XML also proves it is well formed: a parser error would print a
    // traceback in place of the two values.
    EXPECT_EQ(parsed.out, "True True\n");

    // Uses the long spelling of the node and the short name of the rule set, so both forms are
    // covered.
    ASSERT_EQ(run(tool("spc chart --node Tx=40,Rx=3 --rules we --out " + png)).status, 0);
    const QImage picture(QString::fromStdString(png));
    // An image that fails to load has size 0 x 0, so this also catches a missing or broken file.
    EXPECT_EQ(picture.size(), QSize(1200, 640));

    // With --json the points go to the output and no --out is needed.
    const Result json = run(tool("spc chart --node 40,3 --json") +
                            " | /usr/bin/python3 -c 'import json, sys; c = json.load(sys.stdin); "
                            "print(len(c[\"points\"]), sorted(set(v[\"rule\"] for v in c[\"violations\"])))'");
    // The shift (n1, n2, n5, n6, n8) and the made-up alternation of the
    // values before it (n4).
    EXPECT_EQ(json.out, "38 ['n1', 'n2', 'n4', 'n5', 'n6', 'n8']\n");
}

TEST_F(SpcToolTest, CpkAndDriftMapsWithTheirBands) {
    const std::string cpk = store.folder() + "/cpk.png", drift = store.folder() + "/drift.png";
    ASSERT_EQ(run(tool("map --kind cpk --out " + cpk)).status, 0);
    ASSERT_EQ(run(tool("map --kind drift --out " + drift)).status, 0);
    // A cell is 24 pixels wide and 20 high, with y running across and x down. The pixel taken is 3
    // short of the next cell: node (3, 40) is read at (981, 77), inside 960 to 983 and 60 to 79.
    auto cell = [](const QImage &picture, int x, int y) {  // away from the figure at the top left
        return picture.pixelColor((y + 1) * 24 - 3, (x + 1) * 20 - 3);
    };
    auto colour = [](NodeBand band) {
        const Rgb c = band_colour(band);
        return QColor(c.r, c.g, c.b);
    };
    const QImage cpkMap(QString::fromStdString(cpk)), driftMap(QString::fromStdString(drift));
    // 52 columns and 32 rows of cells, with the legend strip below them. Asserted first, as the
    // pixels read later must lie inside the picture.
    ASSERT_EQ(cpkMap.size(), QSize(52 * 24, 32 * 20 + LEGEND_STRIP_HEIGHT));
    // Each node in the band of the Cpk that spc capability gives it.
    const Result worst = run(tool("spc capability --json") +
                             " | /usr/bin/python3 -c 'import json, sys; c = json.load(sys.stdin)[0]; "
                             "print(c[\"x\"], c[\"y\"], c[\"cpk\"])'");
    int x = -1, y = -1;
    double value = 0;
    // All three numbers must parse. An entry that belongs to no node would print None for its
    // coordinates and stop the test here.
    ASSERT_EQ(std::sscanf(worst.out.c_str(), "%d %d %lf", &x, &y, &value), 3) << worst.out;
    EXPECT_EQ(cell(cpkMap, x, y), colour(cpk_band(value)));
    // Node (0, 0) only alternates 10 counts about 15500, so it serves as the undisturbed case in
    // both maps.
    EXPECT_EQ(cell(cpkMap, 0, 0), colour(NodeBand::Calm));
    // The alarm is still active here because each test has its own store; the reset in the alarms
    // test does not reach it.
    EXPECT_EQ(cell(driftMap, 3, 40), colour(NodeBand::Alarm));
    EXPECT_EQ(cell(driftMap, 0, 0), colour(NodeBand::Calm));
}

TEST_F(SpcToolTest, MarginalPassesListedWithTheirNodesAndCounted) {
    // The variable goes before the program's path, as the shell wants it, and asks for wide lines
    // so the node text has room.
    const Result listed = run("COLUMNS=200 " + tool("list --marginal"));
    ASSERT_EQ(listed.status, 0) << listed.out;
    // Two line ends mean the heading and one run: none of the other 37 is listed.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
    EXPECT_NE(listed.out.find(marginalId.substr(0, 8)), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Tx=7,Rx=2 14100"), std::string::npos) << listed.out;
    const Result stats = run(tool("stats"));
    // A marginal run still counts as a pass, and so do the shifted ones, hence 38 passes.
    EXPECT_NE(stats.out.find("\npassed, marginal: 1 of 38 passes"), std::string::npos) << stats.out;
}

// Runs of line-1 over twelve days in March 2024, 1 to 6 a day, at 01:00,
// 04:00, ...; node (3, 40) spread by up to 40 counts about a day's mean
// within 4 counts of 15500, but 120 counts high on the 7th (about 8 sigmas
// of that day's mean).
// The test keeps each run's value to work out the days itself.
class XbarSChartTest : public ::testing::Test {
protected:
    // Writes straight to the store instead of through an observer, because the chart groups by day
    // and the start times must be chosen. The connection closes at the end of SetUp, before the
    // tool opens the file.
    void SetUp() override {
        records::OpenNote note;
        auto db = open_store_for_writing(store.path(), &note);
        // The values come in pairs that cancel out, so an even number of runs leaves the day's
        // mean untouched. Six entries are enough for the busiest day.
        const int spread[] = {-40, 40, -20, 20, -10, 10};
        // 51 runs in all. The fourth day, 4 March, has a single run, which leaves 50 runs on 11
        // days that can form a subgroup.
        const int runsPerDay[] = {4, 5, 3, 1, 6, 4, 5, 4, 5, 3, 6, 5};
        for (int day = 0; day < 12; ++day)
            for (int r = 0; r < runsPerDay[day]; ++r) {
                testing::SyntheticRun run = make_run(unsigned(day * 10 + r + 1));
                // On a day with an odd number of runs the last one has no partner, so it is put on
                // the mean itself: three runs get -40, 40 and 0.
                const bool middle = runsPerDay[day] % 2 == 1 && r == runsPerDay[day] - 1;
                // The day's mean moves by -4, 0 or 4. On 7 March, day 6, it is 15500 - 4 + 120 =
                // 15616, and the five runs lie between 15576 and 15656.
                const int16_t value =
                    int16_t(15500 + (day % 3 - 1) * 4 + (middle ? 0 : spread[r]) + (day == 6 ? 120 : 0));
                for (FrameRecord &frame : run.frames)
                    if (frame.kind == "raw") frame.values[3 * MATRIX_Y_LINES + 40] = value;
                char at[48];
                // Hours go from 01 to 16, so a day's runs stay within one UTC day. The fixed width
                // makes the texts sort in time order, which Days relies on.
                std::snprintf(at, sizeof at, "2024-03-%02dT%02d:00:00.000000Z", 1 + day, 1 + 3 * r);
                testing::write_dated_run(*db, TempStore::station("line-1"), at, run);
                values.push_back({at, value});
            }
    }
    std::string tool(const std::string &args) const {
        return std::string(QUILLFEN_RECORDS_TOOL) + " " + args + " --records " + store.path();
    }
    // Each day's runs, mean and sample standard deviation of the runs from `since` on.
    struct Day {
        int runs = 0;
        double mean = 0, deviation = 0;
    };
    // Works out the expected points from the kept values alone, without the store, so it checks
    // the tool independently. The map keeps the days in date order, as the tool prints them.
    std::map<std::string, Day> Days(const std::string &since) const {
        std::map<std::string, std::vector<double>> byDay;
        // Times are compared as text. An empty since comes before them all and keeps every run;
        // 2024-03-02T06:00:00 drops that day's runs at 01:00 and 04:00 and keeps those from 07:00
        // on.
        for (const auto &[at, value] : values)
            if (at >= since) byDay[at.substr(0, 10)].push_back(value);
        std::map<std::string, Day> days;
        for (const auto &[day, v] : byDay) {
            // One value has no sample deviation, as the divisor would be 0, so such a day gives no
            // point.
            if (v.size() < 2) continue;
            Day d;
            d.runs = int(v.size());
            for (double x : v) d.mean += x / double(v.size());
            // Needs the finished mean, hence the second loop. For 2 March from midday on, the
            // values are -20, 20 and 0 about 15500: 800 / 2 = 400, a deviation of 20.
            for (double x : v) d.deviation += (x - d.mean) * (x - d.mean) / double(v.size() - 1);
            d.deviation = std::sqrt(d.deviation);
            days[day] = d;
        }
        return days;
    }
    TempStore store;
    std::vector<std::pair<std::string, double>> values;  // start time, node (3, 40)
};

TEST_F(XbarSChartTest, PointsAreTheDaysOfTheRunsAndTheShiftedDayIsFlagged) {
    // All days from their totals; from midday on 2 March, that day's later
    // runs from their frames and the rest from the totals.
    for (const std::string since : {"", "2024-03-02T06:00:00"}) {
        // Python prints one line for the chart, one for each point and one for each n1 violation,
        // which is the order they are read in below. The other rules are left out.
        const Result json = run(tool("spc chart --node 40,3 --chart xbar-s --json" +
                                     (since.empty() ? "" : " --since " + since + "Z")) +
                                " | /usr/bin/python3 -c 'import json, sys; c = json.load(sys.stdin); "
                                "print(c[\"chart\"], c[\"station\"], c[\"node\"]); "
                                "[print(p[\"day\"], p[\"runs\"], p[\"mean\"], p[\"std_dev\"], "
                                "p[\"mean_lower\"] < c[\"centre\"] < p[\"mean_upper\"], "
                                "p[\"std_dev_lower\"] <= p[\"std_dev_centre\"] < p[\"std_dev_upper\"]) for p in c[\"points\"]]; "
                                "[print(v[\"rule\"], v[\"points\"], v[\"days\"]) for v in c[\"violations\"] if v[\"rule\"] == \"n1\"]'");
        ASSERT_EQ(json.status, 0) << json.out;
        std::istringstream lines(json.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "xbar-s line-1 Tx=40,Rx=3");
        const std::map<std::string, Day> days = Days(since);
        size_t before = 0;  // points before the 7th
        for (const auto &[day, expected] : days) {
            // Running out of lines here means the tool gave fewer points than there are days.
            ASSERT_TRUE(std::getline(lines, line)) << since << ": " << json.out;
            char name[16] = {}, inLimits[8] = {}, inSpread[8] = {};
            int runs = 0;
            double mean = 0, deviation = 0;
            // The widths in the format leave room for the closing zero in each buffer.
            ASSERT_EQ(std::sscanf(line.c_str(), "%15s %d %lf %lf %7s %7s", name, &runs, &mean, &deviation, inLimits,
                                  inSpread), 6) << line;
            EXPECT_EQ(name, day) << since;
            EXPECT_EQ(runs, expected.runs) << day;
            // The tool may sum in another way than Days does, so a small rounding difference is
            // allowed.
            EXPECT_NEAR(mean, expected.mean, 1e-8) << day;
            EXPECT_NEAR(deviation, expected.deviation, 1e-8) << day;
            // This compares the centre line with the day's limits, not the day's mean, so it holds
            // on the shifted day too.
            EXPECT_STREQ(inLimits, "True") << day;
            EXPECT_STREQ(inSpread, "True") << day;
            if (day < "2024-03-07") ++before;
        }
        // 3 March has a single run: no point. The 7th breaks rule 1 alone.
        std::getline(lines, line);
        // Points are numbered from 1. Over all days, five points precede the 7th (the 1st, 2nd,
        // 3rd, 5th and 6th), so it is number 6; from 2 March on it is number 5.
        EXPECT_EQ(line, "n1 [" + std::to_string(before + 1) + "] ['2024-03-07']") << json.out;
        // Nothing may follow: a further line would be another n1 violation or a point for a day
        // that should have none.
        EXPECT_FALSE(std::getline(lines, line)) << json.out;
    }
}

TEST_F(XbarSChartTest, DrawnAsPngAndSvgWithItsViolationsListed) {
    const std::string svg = store.folder() + "/xbar.svg", png = store.folder() + "/xbar.png";
    const Result drawn = run(tool("spc chart --node 40,3 --chart xbar-s --out " + svg));
    ASSERT_EQ(drawn.status, 0) << drawn.out;
    // The run of 4 March is missing from both figures, since a day with one run is not drawn.
    EXPECT_NE(drawn.out.find(svg + ": node Tx=40,Rx=3 on line-1, 11 days, 50 runs"), std::string::npos) << drawn.out;
    EXPECT_NE(drawn.out.find("\n  n1 (1 point beyond 3 sigma): day 6 (2024-03-07)\n"), std::string::npos)
        << drawn.out;
    const Result parsed = run("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as e; "
                              "t = [x.text for x in e.parse(sys.argv[1]).getroot().iter() if x.text]; "
                              "print(any(\"X-bar / S chart\" in s for s in t), \"day (UTC), 11 days from 2024-03-01 to 2024-03-12\" in t, "
                              "any(\"standard deviation\" in s for s in t))' " + svg);
    // The axis text is compared whole, while the other two need only appear somewhere in a text
    // element.
    EXPECT_EQ(parsed.out, "True True True\n");
    ASSERT_EQ(run(tool("spc chart --node 40,3 --chart xbar-s --rules western-electric --out " + png)).status, 0);
    // Taller than the 1200 x 640 of the individuals chart.
    EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(1200, 820));
}

// Bad input: one line saying what is wrong, the status of the other verbs
// (2 for arguments, 1 for what the records cannot give), nothing written.
TEST_F(SpcToolTest, BadInputSaysWhatIsWrongAndWritesNothing) {
    // The cases that name an output share this path, so a file left by one of them would show at
    // once in the check that follows it.
    const std::string out = store.folder() + "/never.svg";
    // The message is only a part of the expected line; the status and the number of lines are
    // checked separately.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"spc", 2, "spc: which? (capability, chart, alarms, baseline) comes before the options"},
        {"spc trend", 2, "spc: unknown \"trend\""},
        {"spc chart --node x --out " + out, 2, "--node wants TX,RX"},
        {"spc chart --node 40,3", 2, "--out FILE.png or FILE.svg is needed"},
        {"spc chart --node 40,3 --out " + out + " --rule n2.count=0", 2, "rule n2: count 0 is out of range"},
        {"spc chart --node 40,3 --out " + out + " --rule n9.count=3", 2, "no rule 'n9'"},
        {"spc chart --node 40,3 --out " + out + " --rules shewhart", 2, "--rules wants nelson or western-electric"},
        {"spc chart --node 99,3 --out " + out, 1, "node Tx=99,Rx=3 is not on the station's 32 x 52 matrix"},
        {"spc chart --node 40,3 --out " + out + " --station elsewhere", 1, "no runs with raw values on elsewhere"},
        {"spc chart --node 40,3 --chart pareto --out " + out, 2, "--chart wants individuals or xbar-s"},
        {"spc chart --node 40,3 --chart xbar-s --baseline --out " + out, 2, "--baseline is for the individuals chart"},
        {"spc chart --node 99,3 --chart xbar-s --out " + out, 1, "node Tx=99,Rx=3 is not on the station's 32 x 52"},
        {"spc chart --node 40,3 --chart xbar-s --station elsewhere --out " + out, 1, "no runs with raw values on elsewhere"},
        // Every run of the station on one day: one subgroup only.
        {"spc chart --node 40,3 --chart xbar-s --out " + out, 1,
         "node Tx=40,Rx=3 on line-1: 1 day of 2 or more runs in the selection; an X-bar / S chart needs 2 or more"},
        {"spc capability --min-values 1", 2, "--min-values wants 2 or more"},
        {"spc capability --station elsewhere", 1, "no runs with raw values in the selection"},
        {"spc baseline --runs 40", 2, "--runs needs --station"},
        {"spc baseline --station line-1 --runs 1", 2, "--runs wants 2 to 100000 runs"},
        {"map --kind cpk --station elsewhere --out " + out, 1, "no runs with raw frames"},
    };
    for (const auto &c : cases) {
        const Result r = run(tool(c.args));
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        // A single line end rules out a usage text or a second message after the first.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
        // Checked after each case, so the failure names the arguments that created the file.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
    // The refused reset changed nothing.
    EXPECT_NE(run(tool("spc baseline")).out.find("30 of 30"), std::string::npos);
}

}  // namespace
}  // namespace quillfen::records
