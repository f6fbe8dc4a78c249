// Every scenario quillfen-sim lists, run through the real test sequence
// against the emulated board: the run ends at the test the scenario names,
// in the way it names (a pass, a finding with repair advice, an access error
// without it, or a touch test that never completes until Force stop). And
// every front end judges that run alike: the runner's exit status, the
// verdict the records keep, the statistics' category, the JUnit element of
// the test it ended at, and what a failed test recorded it was doing.
#include "analysis/stats.h"
#include "records/export.h"
#include "runner/run_summary.h"
#include "sequence/run_outcome.h"
#include "tests/support/fast_clock.h"
#include "tests/support/scenario_cases.h"
#include "tests/support/station.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using boardsim::RunEnd;
using boardsim::Scenario;
using quillfen::JunitElement;
using quillfen::RunCategory;
using quillfen::TextKind;
using quillfen::testing::fast_clock;
using quillfen::testing::PanelEvent;
using quillfen::testing::Station;
using quillfen::testing::WaitUntil;

namespace {

// How one scenario's run is judged, everywhere alike. A test that wrote
// repair advice judged the board (test 1 included: a bridge that is there
// but does not connect); a touch test stopped by Force stop judged nothing.
// The runner never runs the scenarios without a usable bridge on the bus
// (no-bridge, wrong-product, wrong-strings): it exits 2 before any run
// (tests/runner/scenario_exit_test.cpp); the window runs them, as here.
struct Judged {
    const char *scenario;
    RunCategory category;
    int exitStatus;
    JunitElement element;  // of the test the run ended at
    const char *context;   // what the failed test was doing; "" when its advice says it all
};

constexpr RunCategory PASSED = RunCategory::Passed, FAILED = RunCategory::Failed,
                      ERRORED = RunCategory::Error, STOPPED = RunCategory::Stopped;
constexpr JunitElement NONE = JunitElement::None, FAILURE = JunitElement::Failure,
                       ERROR = JunitElement::Error, SKIPPED = JunitElement::Skipped;

const Judged JUDGED[] = {
    {"healthy", PASSED, 0, NONE, ""},
    {"busy-controller", PASSED, 0, NONE, ""},
    {"no-bridge", FAILED, 1, FAILURE, "finding and opening the bridge: no device"},
    {"wrong-product", FAILED, 1, FAILURE, "finding and opening the bridge: no device"},
    {"wrong-strings", FAILED, 1, FAILURE, "finding and opening the bridge: no device"},
    {"no-reply", FAILED, 1, FAILURE, "reading the information block: no answer within 2000 ms"},
    {"bad-checksum", FAILED, 1, FAILURE,
     "reading the information block: information-block checksum mismatch"},
    {"wrong-identity", FAILED, 1, FAILURE, ""},
    {"wrong-matrix", FAILED, 1, FAILURE, ""},
    {"register-mismatch", FAILED, 1, FAILURE, ""},
    {"no-avdd", FAILED, 1, FAILURE, ""},
    {"selftest-silent", FAILED, 1, FAILURE, ""},
    {"short-to-ground", FAILED, 1, FAILURE, ""},
    {"short-between-signals", FAILED, 1, FAILURE, ""},
    {"raw-too-high", FAILED, 1, FAILURE, ""},
    {"raw-too-low", FAILED, 1, FAILURE, ""},
    {"raw-out-of-range", FAILED, 1, FAILURE, ""},
    {"raw-overflow", FAILED, 1, FAILURE, ""},
    {"page-not-ready", ERRORED, 2, ERROR,
     "reading diagnostic page 0 of the reference frame: not ready after 501 polls"},
    {"wrong-page", ERRORED, 2, ERROR,
     "reading diagnostic page 5 of the reference frame: unexpected data"},
    {"dead-node", STOPPED, 3, SKIPPED, ""},
    {"garbled-report", STOPPED, 3, SKIPPED, ""},
    {"stream-stops", ERRORED, 2, ERROR,
     "test 7's reading cycle 1, receiving report 56 of 56: no answer within 2000 ms"},
    {"unplugged-mid-run", ERRORED, 2, ERROR,
     "test 7's reading cycle 5, sending frame 9 of the cycle: bridge left the bus"},
};

const Judged *judged(const std::string &scenario) {
    for (const Judged &j : JUDGED)
        if (scenario == j.scenario)
            return &j;
    return nullptr;
}

// The JUnit elements of a run's test cases in order (None for a bare case),
// and the message of each.
struct JunitCase {
    JunitElement element = JunitElement::None;
    std::string message;
};
std::vector<JunitCase> junit_cases(const std::string &xml) {
    std::vector<JunitCase> cases;
    for (size_t at = xml.find("<testcase "); at != std::string::npos;
         at = xml.find("<testcase ", at + 1)) {
        const size_t end = std::min(xml.find("<testcase ", at + 1), xml.find("</testsuite>", at));
        const std::string body = xml.substr(at, end - at);
        JunitCase c;
        for (JunitElement e : {JunitElement::Failure, JunitElement::Error, JunitElement::Skipped}) {
            const size_t tag = body.find(std::string("<") + quillfen::junit_element_name(e) + " ");
            if (tag == std::string::npos)
                continue;
            c.element = e;
            const size_t from = body.find("message=\"", tag) + 9;
            c.message = body.substr(from, body.find('"', from) - from);
        }
        cases.push_back(c);
    }
    return cases;
}

// The run as each front end judges it agrees with the scenario's row.
void ExpectJudgedAlike(const Judged &row, int endsAt, const quillfen::RunSummary &summary,
                       const quillfen::records::RecordingObserver &records) {
    using namespace quillfen;
    ASSERT_EQ(summary.Count(), 1u);
    const RunResult last = summary.Last();
    EXPECT_EQ(exit_status(last), row.exitStatus) << "the runner's exit status";
    EXPECT_EQ(failure_line(last),
              *row.context == '\0' ? "" : "test " + std::to_string(endsAt) + ": " + row.context)
        << "the line the runner prints after the report";

    auto db = records::open_store_for_reading(records.Path());
    const records::RunDetail run = records::load_run(*db, records.CurrentRunId(), false);
    EXPECT_EQ(run_category(run.run.verdict), row.category)
        << "the recorded verdict " << run.run.verdict;
    EXPECT_EQ(run.run.endTest, endsAt);
    ASSERT_EQ(run.tests.size(), 7u);
    EXPECT_EQ(run.tests[size_t(endsAt - 1)].context, row.context) << "the recorded context";

    const analysis::YieldCounts counts =
        analysis::run_stats(*db, {}, analysis::StatsGrouping::None).total;
    const std::pair<RunCategory, int64_t> byCategory[] = {
        {RunCategory::Passed, counts.passes},
        {RunCategory::Failed, counts.failures},
        {RunCategory::Error, counts.errors},
        {RunCategory::Stopped, counts.stopped},
        {RunCategory::Incomplete, counts.incomplete}};
    for (const auto &[category, count] : byCategory)
        EXPECT_EQ(count, category == row.category ? 1 : 0)
            << "statistics: " << category_name(category);
    EXPECT_EQ(counts.judged, is_judged(row.category) ? 1 : 0) << "statistics: judged";

    std::ostringstream xml;
    records::export_runs(*db, {}, records::ExportFormat::Junit, xml);
    const std::vector<JunitCase> cases = junit_cases(xml.str());
    ASSERT_EQ(cases.size(), 7u) << xml.str();
    for (int n = 1; n <= 7; ++n) {
        const JunitElement expected = n < endsAt    ? JunitElement::None
                                      : n == endsAt ? row.element
                                                    : JunitElement::Skipped;
        EXPECT_EQ(cases[size_t(n - 1)].element, expected) << "JUnit, test " << n << "\n"
                                                          << xml.str();
    }
    if (row.element == JunitElement::Error) {
        EXPECT_EQ(cases[size_t(endsAt - 1)].message, row.context) << "JUnit's error message";
    }
}

// The texts the worker appended, in order, with their kinds.
std::vector<PanelEvent> appends(const Station &station) {
    std::vector<PanelEvent> out;
    for (const PanelEvent &e : station.panel.workerEvents())
        if (e.type == PanelEvent::Type::Append)
            out.push_back(e);
    return out;
}

int count(const std::vector<PanelEvent> &events, TextKind kind) {
    int n = 0;
    for (const PanelEvent &e : events)
        n += e.type == PanelEvent::Type::Append && e.kind == kind;
    return n;
}

// "7.信号变化读取..." belongs to test 7.
bool of_test(const PanelEvent &e, int test) {
    return e.text.rfind(std::to_string(test) + ".", 0) == 0;
}

long streams_per_pass(Station &station) {
    return station.board.board().with_stream(
        [](boardsim::DeltaStream &s) { return s.cycles_per_pass(); });
}

class ScenarioRun : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioRun, EndsWhereTheScenarioSays) {
    const Scenario &scenario = GetParam();
    // At full speed, and with a finger wide enough to cover the panel in
    // ten reading cycles: no scenario's fault depends on the finger's size.
    boardsim::BoardConfig config = quillfen::testing::quick_finger(scenario.config);
    config.latency_us = 0;
    Station station(config);
    const Judged *row = judged(scenario.name);
    ASSERT_NE(row, nullptr) << scenario.name << " has no row in JUDGED";
    quillfen::records::testing::TempStore store;
    quillfen::records::RecordingObserver records(store.path(), store.station());
    quillfen::RunSummary summary;
    station.sequence.AddRunObserver(&records);
    station.sequence.AddRunObserver(&summary);
    // The run's own waits are not what the table checks: on the fast clock
    // the silent self-test's ten seconds and the pause after a pass cost no
    // time. Force stop keeps its real pause, and a self-test that answers
    // only after many polls (busy-controller) its real ten-second limit,
    // which the fast clock passes after a dozen polls.
    if (scenario.end != RunEnd::NeverEnds && config.controller.selftest.delay_count_reads == 0)
        station.sequence.SetClock(fast_clock());

    if (scenario.end == RunEnd::NeverEnds) {
        // A whole pass of the finger and a few cycles more, then Force stop.
        station.runs.StartRun();
        const long enough = streams_per_pass(station) + 5;
        ASSERT_TRUE(WaitUntil(
            "a pass of the finger and 5 reading cycles more, or the run's end",
            [&] { return station.streams() >= enough || !station.runs.IsRunning(); },
            std::chrono::seconds(60), [&] { return station.describe(); },
            std::chrono::milliseconds(20)));
        ASSERT_TRUE(station.runs.IsRunning()) << "the run ended on its own\n" << station.describe();
        station.runs.ForceStop();
    } else {
        station.runs.StartRun();
    }
    station.waitIdle();

    const std::vector<PanelEvent> texts = appends(station);
    ASSERT_GE(texts.size(), 2u);
    const PanelEvent &last = texts.back();
    const int tests_run = count(texts, TextKind::Heading);
    const int ends_at = scenario.ends_at == 0 ? 7 : scenario.ends_at;
    EXPECT_EQ(tests_run, ends_at);
    EXPECT_EQ(count(texts, TextKind::Pass), scenario.end == RunEnd::Passes ? 7 : ends_at - 1);

    switch (scenario.end) {
    case RunEnd::Passes:
        EXPECT_EQ(last.kind, TextKind::Verdict) << last;
        EXPECT_EQ(count(texts, TextKind::Fail), 0);
        EXPECT_TRUE(station.panel.buttonEnabled());
        break;
    case RunEnd::Finding:
        EXPECT_EQ(last.kind, TextKind::Fail) << last;
        EXPECT_TRUE(of_test(last, ends_at)) << last;
        EXPECT_EQ(texts[texts.size() - 2].kind, TextKind::Advice) << texts[texts.size() - 2];
        EXPECT_TRUE(station.panel.buttonEnabled());
        break;
    case RunEnd::AccessError:
        EXPECT_EQ(last.kind, TextKind::Fail) << last;
        EXPECT_TRUE(of_test(last, ends_at)) << last;
        EXPECT_EQ(texts[texts.size() - 2].kind, TextKind::Heading) << texts[texts.size() - 2];
        EXPECT_EQ(count(texts, TextKind::Advice), 0);
        EXPECT_FALSE(station.panel.buttonEnabled());
        break;
    case RunEnd::NeverEnds:
        // The Force-stop notice comes from the window thread; the worker
        // wrote no result line for the touch test.
        EXPECT_EQ(last.kind, TextKind::Heading) << last;
        EXPECT_TRUE(of_test(last, 7)) << last;
        EXPECT_EQ(count(station.panel.windowEvents(), TextKind::Notice), 1);
        EXPECT_TRUE(station.panel.buttonEnabled());
        break;
    }
    ExpectJudgedAlike(*row, ends_at, summary, records);
}

INSTANTIATE_TEST_SUITE_P(Listed, ScenarioRun, ::testing::ValuesIn(boardsim::scenarios()),
                         quillfen::testing::scenario_test_name);

// The table itself: unique names, one line each, and a failing scenario for
// every test.
TEST(ScenarioTable, NamesEveryTestOnce) {
    std::vector<bool> covered(8, false);
    std::vector<std::string> names;
    for (const Scenario &s : boardsim::scenarios()) {
        EXPECT_EQ(boardsim::find_scenario(s.name), &s) << s.name << " is listed twice";
        EXPECT_EQ(s.description.find('\n'), std::string::npos) << s.name;
        EXPECT_EQ(s.ends_at == 0, s.end == RunEnd::Passes) << s.name;
        EXPECT_TRUE(s.end != RunEnd::NeverEnds || s.ends_at == 7) << s.name;
        if (s.ends_at >= 0 && s.ends_at <= 7)
            covered[size_t(s.ends_at)] = true;
    }
    for (int test = 0; test <= 7; ++test)
        EXPECT_TRUE(covered[size_t(test)]) << "no scenario ends at test " << test;
    EXPECT_NE(boardsim::find_scenario("healthy"), nullptr);
    for (const Judged &j : JUDGED)
        EXPECT_NE(boardsim::find_scenario(j.scenario), nullptr) << j.scenario << " is not listed";
}

}  // namespace
