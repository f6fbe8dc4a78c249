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

int expected_status(const Scenario &s) {
    switch (s.end) {
    case RunEnd::Passes: return 0;
    case RunEnd::Finding: return s.ends_at == 1 ? 2 : 1;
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
    if (s.ends_at == 1 && o.out.empty())
        return;  // no usable bridge on the bus: nothing is run, nothing is reported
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

TEST(Runner, RefusesWhenAnotherStationRuns) {
    Runtime runtime;
    ASSERT_EQ(quillfen::AcquireInstanceLock(quillfen::STATION_INSTANCE_NAME),
              quillfen::InstanceLock::Acquired);
    const Outcome errors = run_command(std::string(QUILLFEN_SIM) + " -- " + QUILLFEN_RUN + " 2>&1 >/dev/null");
    EXPECT_EQ(errors.status, 2);
    EXPECT_NE(errors.out.find("已经运行了一个程序，禁止同时开启两个相同的程序!"), std::string::npos) << errors.out;
}

}  // namespace
