// quillfen-run's command line and its terminal output, without a board.
#include "runner/run_options.h"
#include "runner/run_summary.h"
#include "runner/terminal_report.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillfen;

namespace {

std::string parse(std::vector<const char *> args, RunOptions *options) {
    args.insert(args.begin(), "quillfen-run");
    return parse_run_options(int(args.size()), args.data(), *options);
}

TEST(RunOptions, ParsesEveryOption) {
    RunOptions o;
    ASSERT_EQ(parse({"--json", "-", "--junit", "r.xml", "--records", "/tmp/r.sqlite", "--label", "B-17",
                     "--repeat", "200", "--stop-on-fail", "--touch-timeout", "30", "--quiet",
                     "--require-records"},
                    &o),
              "");
    EXPECT_EQ(o.jsonPath, "-");
    EXPECT_EQ(o.junitPath, "r.xml");
    EXPECT_EQ(o.recordsPath, "/tmp/r.sqlite");
    EXPECT_EQ(o.label, "B-17");
    EXPECT_EQ(o.repeat, 200);
    EXPECT_TRUE(o.stopOnFail);
    EXPECT_EQ(o.touchTimeoutSeconds, 30);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.requireRecords);
}

TEST(RunOptions, RefusesBadArgumentsWithOneLine) {
    const std::vector<std::vector<const char *>> bad = {
        {"--repeat"},           {"--repeat", "0"},       {"--repeat", "x"},
        {"--touch-timeout", "-1"}, {"--json"},           {"--records", ""},
        {"--frobnicate"},       {"--no-records", "--records", "a"},
        {"--no-records", "--require-records"},           {"--json", "-", "--junit", "-"},
    };
    for (const auto &args : bad) {
        RunOptions o;
        const std::string error = parse(args, &o);
        EXPECT_FALSE(error.empty()) << args[0];
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(TerminalText, ColoursEachLineOfAKindAndKeepsBlackAsTheTerminalsOwn) {
    EXPECT_EQ(terminal_text("1.USB测试:通过\r\n\r\n", TextKind::Pass, false), "1.USB测试:通过\n\n");
    EXPECT_EQ(terminal_text("a\r\nb\r\n", TextKind::Fail, true),
              "\x1b[1m\x1b[38;2;255;100;100ma\x1b[0m\n\x1b[1m\x1b[38;2;255;100;100mb\x1b[0m\n");
    EXPECT_EQ(terminal_text("[x]\r\n", TextKind::Header, true), "\x1b[38;2;0;0;155m[x]\x1b[0m\n");
    EXPECT_EQ(terminal_text("->1：x\r\n", TextKind::Advice, true), "->1：x\n");
}

TEST(RunSummary, ExitStatusFollowsHowTheRunEnded) {
    struct Case {
        bool ended;
        RunVerdict verdict;
        int endedAt;
        int status;
    };
    const Case cases[] = {
        {true, RunVerdict::Pass, 7, 0},        {true, RunVerdict::Finding, 5, 1},
        {true, RunVerdict::Finding, 1, 2},     {true, RunVerdict::AccessError, 6, 2},
        {true, RunVerdict::Stopped, 7, 3},     {false, RunVerdict::Pass, 3, 3},
    };
    for (const Case &c : cases) {
        RunResult run;
        run.ended = c.ended;
        run.verdict = c.verdict;
        run.endedAt = c.endedAt;
        EXPECT_EQ(exit_status(run), c.status) << verdict_name(c.verdict) << " at " << c.endedAt;
    }
}

}  // namespace
