// Every scenario quillfen-sim lists, run through the real test sequence
// against the emulated board: the run ends at the test the scenario names,
// in the way it names (a pass, a finding with repair advice, an access error
// without it, or a touch test that never completes until Force stop).
#include "tests/support/fast_clock.h"
#include "tests/support/scenario_cases.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using boardsim::RunEnd;
using boardsim::Scenario;
using quillfen::TextKind;
using quillfen::testing::fast_clock;
using quillfen::testing::PanelEvent;
using quillfen::testing::Station;
using quillfen::testing::WaitUntil;

namespace {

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
}

}  // namespace
