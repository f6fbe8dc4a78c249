// The dashboard's process-control answers and the drill-down from a cause to
// its runs, on small stores: the figures are those the records tool's
// analyses give for the same selection, and bad parameters are refused.
#include "analysis/band_maps.h"
#include "analysis/capability_report.h"
#include "analysis/control_charts.h"
#include "analysis/drift_keeper.h"
#include "analysis/drift_store.h"
#include "analysis/node_series.h"
#include "analysis/run_rules.h"
#include "analysis/stats.h"
#include "dashboard/api.h"
#include "dashboard/api_json.h"
#include "dashboard/selection.h"
#include "mapview/band_scale.h"
#include "tests/dashboard/http_client.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quillfen::dashboard {
namespace {

using records::testing::make_run;
using records::testing::play;
using records::testing::SyntheticRun;
using records::testing::TempStore;

// A plain substring search, so an expected piece has to repeat the body's member order and spacing
// exactly; JSON that is equal but laid out differently would not be found.
bool has(const Answer &a, const std::string &part) {
    return a.body.find(part) != std::string::npos;
}

// Spells a figure with up to ten significant digits, the text it is expected to have in the body:
// 1.0 / 3 becomes 0.3333333333. A different precision here would make equal figures miss each
// other.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Station line-1 learns its baseline from 30 runs (each node at its own
// mean, 10 counts above it in one run and below in the next), then node
// (x 3, y 40) moves 60 counts up until its drift alarm is raised; line-2
// has three runs of its own.
class SpcApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        analysis::DriftSettings settings;
        settings.baselineRuns = 30;
        analysis::DriftKeeper keeper(settings);
        records::RecordingObserver one(store.path(), TempStore::station("line-1"));
        // The observer is handed a pointer to the keeper. The keeper is declared first and so
        // outlives the observer, which matters if these lines are ever reordered.
        one.SetAfterRun(&keeper);
        for (int i = 0; i < 30; ++i)
            record(one, 0);
        // Stops as soon as an alarm is raised, after ten shifted runs at the latest. Running out
        // of tries is no failure here; the alarm test asserts that one alarm exists.
        for (int i = 0; i < 10 && keeper.TakeRaised().empty(); ++i)
            record(one, 60);
        records::RecordingObserver two(store.path(), TempStore::station("line-2"));
        // These runs keep the values make_run gives them and leave the run counter alone. Three
        // are too few for a capability figure, which the capability test relies on.
        for (unsigned seed = 500; seed < 503; ++seed)
            play(two, make_run(seed));
        db = records::open_store_for_reading(store.path());
    }

    // The run counter serves as the seed and, by its parity, as the sign of the 10 counts. It goes
    // on counting through the shifted runs, so they alternate just as the baseline runs do.
    void record(records::RecordingObserver &observer, int shift) {
        SyntheticRun run = make_run(++runs);
        for (FrameRecord &frame : run.frames) {
            if (frame.kind != "raw")
                continue;
            // Node 100, for example, has 100 % 97 = 3 and so a mean of 15509: 15519 in odd runs
            // and 15499 in even ones. The greatest value, 15500 + 288 + 10 = 15798, still fits
            // int16_t with the shift added.
            for (int i = 0; i < MATRIX_NODES; ++i)
                frame.values[size_t(i)] = int16_t(15500 + i % 97 * 3 + (runs % 2 ? 10 : -10));
            // Nodes are stored x line by x line, so node (x, y) lies at x * MATRIX_Y_LINES + y.
            // The shift comes on top of the alternation: with 60 the node reads 70 above its mean
            // in odd runs and 50 above in even ones.
            frame.values[3 * MATRIX_Y_LINES + 40] += int16_t(shift);
        }
        play(observer, run);
    }

    // Calls the API in process, with no server between. A refused parameter therefore reaches the
    // test as a BadRequest exception and not as an Answer with a status.
    Answer get(const std::string &text) { return answer_api(*db, parse_target(text)); }

    TempStore store;
    // Declared after the store, so the connection is closed before the temporary store is
    // destroyed.
    std::unique_ptr<records::Database> db;
    unsigned runs = 0;
};

TEST_F(SpcApiTest, AlarmsAreTheStoresActiveAlarms) {
    const std::vector<analysis::DriftAlarm> alarms = analysis::drift_alarms(*db, "", false);
    // Has to be an ASSERT: alarms[0] is read next and would not exist if the fixture's ten tries
    // had raised nothing.
    ASSERT_EQ(alarms.size(), 1u) << "the fixture raised no alarm";
    const analysis::DriftAlarm &alarm = alarms[0];
    const Answer a = get("/api/spc/alarms");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(has(a, R"("active":1,)")) << a.body;
    // The API names the node by tx first: y 40 is tx and x 3 is rx, the node the fixture shifted.
    // The direction is up because the shift is positive.
    EXPECT_TRUE(has(a, R"("station":"line-1","node":"Tx=40,Rx=3","tx":40,"rx":3,"direction":"up")"))
        << a.body;
    EXPECT_TRUE(has(a, "\"began_run\":\"" + alarm.beganRunId + "\"")) << a.body;
    EXPECT_TRUE(has(a, "\"raised_at\":\"" + alarm.raisedAt + "\"")) << a.body;
    EXPECT_TRUE(has(a, "\"to_limit\":" + number(alarm.toLimit))) << a.body;
    // Another station's alarms only.
    EXPECT_TRUE(has(get("/api/spc/alarms?station=line-2"), R"("active":0,"alarms":[])"));
}

TEST_F(SpcApiTest, CapabilityRowsAreTheReportsInItsOrder) {
    const std::vector<analysis::CharacteristicCapability> rows =
        analysis::capability_report(*db, selection_filter({}));
    ASSERT_GT(rows.size(), 3u);
    ASSERT_TRUE(rows[0].capability.cpk.has_value());
    const Answer a = get("/api/spc/capability?top=3");
    ASSERT_EQ(a.status, 200) << a.body;
    // The count covers the whole report, although top=3 limits the rows that are sent.
    EXPECT_TRUE(has(a, "\"characteristics\":" + std::to_string(rows.size())))
        << a.body.substr(0, 300);
    // The first three, worst first, with the report's figures.
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        const analysis::Capability &c = rows[i].capability;
        const std::string row = "{\"station\":\"" + rows[i].station + "\",\"characteristic\":\"" +
                                rows[i].characteristic + "\"";
        // The search resumes where the previous row was found, so a row that stands earlier than
        // its predecessor is missed and the order is tested along with the content.
        at = a.body.find(row, at);
        ASSERT_NE(at, std::string::npos) << row << " not in order in " << a.body;
        // Cuts the text at the row's first closing brace, so that a figure of a later row cannot
        // satisfy the checks below.
        const std::string rest = a.body.substr(at, a.body.find('}', at) - at);
        // The comma after the number matters: without it an expected n of 3 would also match 30.
        EXPECT_NE(rest.find("\"n\":" + std::to_string(c.n) + ","), std::string::npos) << rest;
        EXPECT_NE(rest.find("\"cpk\":" + number(*c.cpk)), std::string::npos) << rest;
        EXPECT_NE(rest.find("\"cpk_lower_95\":" + number(*c.cpkLower95)), std::string::npos)
            << rest;
        EXPECT_NE(rest.find("\"ppk\":" + number(*c.ppk)), std::string::npos) << rest;
    }
    // The closing quote ties the match to the end of a name, so a longer name that merely begins
    // like the fourth row's does not count.
    EXPECT_EQ(a.body.find(rows[3].characteristic + "\""), std::string::npos) << "more than top";
    // One station's figures.
    const Answer two = get("/api/spc/capability?station=line-2&top=2000");
    EXPECT_FALSE(has(two, "line-1"));
    EXPECT_TRUE(has(two, R"("reason":"only 3 values, at least 25)")) << two.body.substr(0, 600);
}

TEST_F(SpcApiTest, ChartIsTheNodesIndividualsChartWithItsViolations) {
    records::RunFilter filter = selection_filter({});
    filter.station = "line-1";
    // The analysis takes x before y, here 3 and 40, while the address gives tx before rx, 40,3.
    // Swapping either pair would chart another node.
    const analysis::NodeSeries series = analysis::node_series(*db, filter, 3, 40);
    const analysis::IndividualsChart chart = analysis::individuals_chart(series.values);
    // Both spellings have to lead to the same node. The second has equals signs inside its value,
    // so the parameter must be split at the first one alone.
    for (const char *node : {"40,3", "Tx=40,Rx=3"}) {
        const Answer a = get(std::string("/api/spc/chart?station=line-1&node=") + node);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_TRUE(has(a, "\"node\":\"Tx=40,Rx=3\",\"tx\":40,\"rx\":3")) << node;
        EXPECT_TRUE(has(a, "\"runs\":" + std::to_string(series.values.size())))
            << a.body.substr(0, 400);
        EXPECT_TRUE(has(a, "\"centre\":" + number(chart.centre))) << a.body.substr(0, 400);
        // The control limits lie three sigma from the centre; the same two limits go into the
        // scale computed below.
        EXPECT_TRUE(has(a, "\"upper\":" + number(chart.centre + 3 * chart.sigma)));
        EXPECT_TRUE(has(a, "\"run_ids\":[\"" + series.runIds[0] + "\""));
        // The values axis of the records tool's picture: the range far off it.
        const analysis::ChartScale scale =
            analysis::chart_scale(series.values, chart.centre, chart.centre - 3 * chart.sigma,
                                  chart.centre + 3 * chart.sigma, RANGE_CHECK_MIN, RANGE_CHECK_MAX);
        EXPECT_TRUE(has(a, "\"scale\":{\"low\":" + number(scale.low) +
                               ",\"high\":" + number(scale.high) +
                               ",\"spec_lower_shown\":false,\"spec_upper_shown\":false}"))
            << a.body.substr(0, 500);
    }
    // The move of 60 counts breaks the Nelson rules at the last runs.
    std::vector<double> z;
    for (const analysis::ChartPoint &p : chart.individuals.points)
        z.push_back(p.z);
    // The rules work on the points' distances from the centre in sigmas, not on raw counts, which
    // is why the z values are gathered first.
    const std::vector<analysis::RuleViolation> violations =
        analysis::find_violations(z, analysis::nelson_rules());
    ASSERT_FALSE(violations.empty());
    const Answer a = get("/api/spc/chart?station=line-1&node=40,3");
    // Matching the opening bracket as well pins this rule to the first place in the list; the
    // later violations are not compared.
    EXPECT_TRUE(has(a, "\"violations\":[{\"rule\":\"" + violations[0].ruleId + "\""))
        << a.body.substr(a.body.find("violations"));
    // Runs of two stations and none chosen: the stations to choose from.
    EXPECT_TRUE(has(get("/api/spc/chart?node=40,3"), R"("stations":["line-1","line-2"])"));
}

TEST_F(SpcApiTest, CpkAndDriftMapsUseTheBandsOfTheRecordsToolsMaps) {
    const Answer cpk = get("/api/map?kind=cpk&station=line-1");
    ASSERT_EQ(cpk.status, 200) << cpk.body.substr(0, 300);
    // The lambda is called on the spot to narrow the default selection to line-1, the station the
    // address asks for, so both sides work on the same runs.
    const std::vector<analysis::CharacteristicCapability> rows =
        analysis::capability_report(*db, [] {
            records::RunFilter f = selection_filter({});
            f.station = "line-1";
            return f;
        }());
    const BandMap expected = analysis::cpk_band_map(rows, "line-1");
    EXPECT_TRUE(has(cpk, "\"caption\":\"" + expected.caption + "\"")) << cpk.body.substr(0, 300);
    // Rebuilds the legend as the API writes it: a comma goes before an entry unless the opening
    // bracket is the last character so far. Adding the closing bracket to the match makes a
    // surplus entry fail.
    std::string legend = "\"legend\":[";
    for (const BandLegendEntry &e : cpk_legend())
        legend += std::string(legend.back() == '[' ? "" : ",") + "{\"text\":\"" + e.text +
                  "\",\"colour\":\"" + colour_text(band_colour(e.band)) + "\"}";
    EXPECT_TRUE(has(cpk, legend + "]")) << cpk.body.substr(cpk.body.find("\"legend\""));
    // Node (3, 40) in its band's colour, at its place in the grid.
    const size_t node = 3 * MATRIX_Y_LINES + 40;
    const std::string colours = cpk.body.substr(cpk.body.find("\"colours\":["));
    // The key with its bracket takes 11 characters, and a quoted #rrggbb with its comma takes 10.
    // Node 0 thus starts at 11, node 1 at 21 and node n at 11 + 10 * n. The arithmetic holds while
    // the array has no spaces and a colour for every earlier node.
    EXPECT_EQ(colours.substr(11 + node * 10, 9),
              "\"" + colour_text(band_colour(expected.bands[node])) + "\"");

    // The drift map: the alarmed node in the alarm's colour.
    const Answer drift = get("/api/map?kind=drift&station=line-1");
    ASSERT_EQ(drift.status, 200) << drift.body.substr(0, 300);
    const std::string driftColours = drift.body.substr(drift.body.find("\"colours\":["));
    EXPECT_EQ(driftColours.substr(11 + node * 10, 9),
              "\"" + colour_text(band_colour(NodeBand::Alarm)) + "\"");
    EXPECT_TRUE(has(drift, "\"text\":\"no baseline yet\""));
    // Measured against the limits of the station's drift settings.
    ApiSettings wide;
    // Limits four times as wide give the same measurements another share of their limit, so the
    // answer shows whether the settings passed in were used.
    wide.drift.cusum.h *= 4;
    wide.drift.ewma.width *= 4;
    const analysis::DriftMap measured = analysis::drift_map(*db, "line-1", wide.drift);
    const Answer against =
        answer_api(*db, parse_target("/api/map?kind=drift&station=line-1"), wide);
    // The map's values are percentages of the limit, hence the factor 100. Node 0 is checked, held
    // in place by the bracket before it and the comma after it.
    EXPECT_TRUE(has(against, "\"values\":[" + number(measured.used[0] * 100) + ","))
        << against.body.substr(against.body.find("\"values\""), 80);
    // The counterpart: under the default settings the same node must show another figure,
    // otherwise the check above would prove nothing about the settings.
    EXPECT_FALSE(has(drift, "\"values\":[" + number(measured.used[0] * 100) + ","));
    // Of one station: without a station the two to choose from.
    EXPECT_TRUE(has(get("/api/map?kind=cpk"), R"("stations":["line-1","line-2"],"runs":0)"));
}

TEST_F(SpcApiTest, RefusesBadParametersInOneLine) {
    const char *refused[] = {
        "/api/spc/alarms?since=2024-01-01",  // alarms are the store's state now
        "/api/spc/capability?top=0",
        "/api/spc/capability?top=2001",
        "/api/spc/capability?min_values=1",
        "/api/spc/capability?sort=cpk",
        "/api/spc/capability?since=2020-01-01",  // a period longer than 400 days
        "/api/spc/chart",
        "/api/spc/chart?node=3",
        "/api/spc/chart?node=-1,3",
        "/api/spc/chart?node=40,3&rules=shewhart",
        "/api/spc/chart?node=999,3&station=line-1",  // not on the matrix
        "/api/map?kind=capability",
    };
    // Reaching the line after get() is a failure in itself. An exception of another type is not
    // caught here and fails the test too.
    for (const char *t : refused) {
        try {
            get(t);
            ADD_FAILURE() << t << " was answered";
        } catch (const BadRequest &error) {
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << t;
        }
    }
}

// Runs a finding ended with their advice lines; one stopped by an access
// error, one that passed.
TEST(CauseDrillDownTest, ACauseListsExactlyTheRunsItsParetoBarCounts) {
    TempStore store;
    const std::string supplies = "请检查电源。", bonding = "请检查U1邦定。";
    // The two flags say whether a run belongs to each cause. The numbering in front, such as ->1：
    // or 12., is ignored and the remaining line must equal the cause whole. Supplies therefore
    // expects runs 0 and 3, and bonding runs 0 and 1.
    const struct {
        std::vector<std::string> advice;
        bool supplies, bonding;
    } runs[] = {
        {{"->1：" + supplies, "->2：" + bonding}, true, true},
        {{"->1：" + bonding}, false, true},
        {{"->1：" + bonding + "再看U4"}, false, false},  // begins like the cause: another one
        {{"12." + supplies}, true, false},               // numbered another way
        {{"->1：x" + supplies}, false, false},           // ends like it
    };
    std::vector<std::string> ids;
    {
        records::RecordingObserver observer(store.path(), TempStore::station("line-1"));
        unsigned seed = 0;
        for (const auto &r : runs) {
            SyntheticRun run = make_run(++seed, 4);
            // The advice of the last test played is replaced, so the causes come from the table
            // above and not from the synthetic run.
            run.tests.back().advice = r.advice;
            play(observer, run);
            // Read after play, while the observer still gives the id of the run just recorded; the
            // next play would replace it.
            ids.push_back(observer.CurrentRunId());
        }
        // The ids of these last two runs are not collected, so a list that contained either would
        // differ from the expected one.
        play(observer, records::testing::access_error_run(++seed, 4));
        play(observer, make_run(++seed));
    }
    auto db = records::open_store_for_reading(store.path());
    const analysis::RunStats stats =
        analysis::run_stats(*db, selection_filter({}), analysis::StatsGrouping::None);
    for (const std::string &cause : {supplies, bonding}) {
        std::vector<std::string> expected;
        // Compares and then decrements, so the unsigned index runs from 4 down to 0 and stops
        // without wrapping into the loop body. For supplies this gives ids[3], then ids[0].
        for (size_t i = std::size(runs); i-- > 0;)  // newest first
            if (cause == supplies ? runs[i].supplies : runs[i].bonding)
                expected.push_back(ids[i]);
        EXPECT_EQ(analysis::runs_with_cause(*db, selection_filter({}), cause, 0), expected)
            << cause;
        // The bars are keyed by the bare cause without its numbering, so lines numbered in
        // different ways add up in one bar.
        const auto counted =
            std::find_if(stats.failuresByAdvice.begin(), stats.failuresByAdvice.end(),
                         [&](const auto &c) { return c.first == cause; });
        ASSERT_NE(counted, stats.failuresByAdvice.end()) << cause;
        EXPECT_EQ(counted->second, int64_t(expected.size())) << cause;

        // Through the API a page at a time: the newest, then the rest.
        const Answer first = answer_api(
            *db, parse_target("/api/runs?page_size=1&cause=" + testing::url_encoded(cause)));
        ASSERT_EQ(first.status, 200) << first.body;
        EXPECT_TRUE(has(first, "\"id\":\"" + expected[0] + "\"")) << first.body;
        // The opening quote of the value is part of the search, so a null, which marks the last
        // page, is not taken for a cursor. The searched text is 15 characters long, hence the 15
        // below.
        const size_t next = first.body.find(R"("next_before":")");
        ASSERT_NE(next, std::string::npos) << first.body;
        const std::string before =
            first.body.substr(next + 15, first.body.find('"', next + 15) - next - 15);
        const Answer second = answer_api(
            *db, parse_target("/api/runs?page_size=5&cause=" + testing::url_encoded(cause) +
                              "&before=" + before));
        EXPECT_TRUE(has(second, "\"id\":\"" + expected[1] + "\"")) << second.body;
        EXPECT_TRUE(has(second, R"("next_before":null)")) << second.body;
        // The first and the last id being at the same place means the page holds exactly one run,
        // although five would fit.
        EXPECT_EQ(second.body.find("\"id\""), second.body.rfind("\"id\"")) << second.body;
    }
    // A cause that no run has is a valid question with an empty answer, not a refusal.
    EXPECT_TRUE(has(answer_api(*db, parse_target("/api/runs?cause=nothing")),
                    R"("runs":[],"next_before":null)"));
}

}  // namespace
}  // namespace quillfen::dashboard
