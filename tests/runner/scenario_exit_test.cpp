// quillfen-run under quillfen-sim for every listed scenario: the exit status
// its place implies and the report's last texts; and one station at a time.
#include "boardsim/model/scenarios.h"
#include "station/single_instance.h"

#include "tests/support/scenario_cases.h"
#include "tests/support/shell_command.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

using boardsim::RunEnd;
using boardsim::Scenario;

namespace {

using Outcome = quillfen::testing::CommandResult;
using quillfen::testing::run_command;

using Runtime = quillfen::testing::StationFolder;

std::string station(const std::string &scenario, const std::string &runnerArgs) {
    return std::string(QUILLFEN_SIM) + " --scenario " + scenario + " --latency-us 0 --finger-size 16 -- " +
           QUILLFEN_RUN + " --no-records " + runnerArgs + " 2>/dev/null";
}

// No usable bridge on the bus: the runner tests nothing and says so.
bool without_usable_bridge(const Scenario &s) {
    for (const char *name : {"no-bridge", "wrong-product", "wrong-strings"})
        if (s.name == name)
            return true;
    return false;
}

// A finding is a finding wherever it is found, test 1 included.
int expected_status(const Scenario &s) {
    if (without_usable_bridge(s))
        return 2;
    switch (s.end) {
    case RunEnd::Passes: return 0;
    case RunEnd::Finding: return 1;
    case RunEnd::AccessError: return 2;
    case RunEnd::NeverEnds: return 1;  // the touch time-out makes it a finding
    }
    return -1;
}

class RunnerScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(RunnerScenario, ExitsWithTheStatusItsPlaceImplies) {
    const Scenario &s = GetParam();
    Runtime runtime;
    const Outcome o = run_command(station(s.name, "--touch-timeout 1"));
    EXPECT_EQ(o.status, expected_status(s)) << o.out;
    if (without_usable_bridge(s)) {
        EXPECT_EQ(o.out, "");  // nothing is run, nothing is reported
        return;
    }
    const std::string lastTest = std::to_string(s.ends_at == 0 ? 7 : s.ends_at) + ".";
    if (s.end == RunEnd::Passes) {
        EXPECT_NE(o.out.find("7.信号变化读取:通过\n\n\n\n此块板子是好的，可以出货！\n\n"), std::string::npos) << o.out;
    } else {
        // The report ends with the fail line of the test the scenario names.
        const std::string report = o.out.substr(0, o.out.find("test  outcome"));
        const std::string failEnd = ":失败\n\n";
        ASSERT_GE(report.size(), failEnd.size()) << o.out;
        const size_t fail = report.size() - failEnd.size();
        EXPECT_EQ(report.substr(fail), failEnd) << o.out;
        EXPECT_EQ(report.compare(report.rfind('\n', fail) + 1, lastTest.size(), lastTest), 0) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RunnerScenario, ::testing::ValuesIn(boardsim::scenarios()),
                         quillfen::testing::scenario_test_name);

// After the report (unchanged on standard output), one line on standard
// error says what the test that could not judge the board was doing.
TEST(Runner, SaysWhatTheFailedTestWasDoingAfterTheReport) {
    Runtime runtime;
    const std::string command = std::string(QUILLFEN_SIM) +
                                " --scenario page-not-ready --latency-us 0 -- " + QUILLFEN_RUN +
                                " --no-records";
    const Outcome errors = run_command(command + " 2>&1 >/dev/null");
    EXPECT_EQ(errors.status, 2);
    EXPECT_NE(
        errors.out.find("quillfen-run: test 6: reading diagnostic page 0 of the reference frame: "
                        "not ready after 501 polls\n"),
        std::string::npos)
        << errors.out;
    const Outcome report = run_command(command + " 2>/dev/null");
    EXPECT_EQ(report.out.find("reading diagnostic page"), std::string::npos) << report.out;
}

TEST(Runner, RefusesWhenAnotherStationRuns) {
    Runtime runtime;
    ASSERT_EQ(quillfen::AcquireInstanceLock(quillfen::STATION_INSTANCE_NAME),
              quillfen::InstanceLock::Acquired);
    const Outcome errors = run_command(std::string(QUILLFEN_SIM) + " -- " + QUILLFEN_RUN + " 2>&1 >/dev/null");
    EXPECT_EQ(errors.status, 2);
    EXPECT_NE(errors.out.find("已经运行了一个程序，禁止同时开启两个相同的程序!"), std::string::npos) << errors.out;
}

}  // namespace
