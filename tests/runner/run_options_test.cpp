// quillfen-run's command line and its terminal output, without a board.
#include "runner/run_options.h"
#include "runner/run_summary.h"
#include "runner/terminal_report.h"

#include "records/output_text.h"
#include "tests/support/heap_in_use.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <vector>

using namespace quillfen;

namespace {

// The parser takes main's argument form, so a program name goes in front as entry 0. The list is
// taken by value, so the insertion changes only this copy. The returned text is the parser's
// message, and an empty one means the arguments were accepted.
std::string parse(std::vector<const char *> args, RunOptions *options) {
    args.insert(args.begin(), "quillfen-run");
    return parse_run_options(int(args.size()), args.data(), *options);
}

TEST(RunOptions, ParsesEveryOption) {
    RunOptions o;
    // A fatal check, because the field checks below mean nothing once the line is refused. Here
    // "-" goes to the JSON output alone; the next test shows that both outputs asking for it is
    // refused.
    ASSERT_EQ(parse({"--json", "-", "--junit", "r.xml", "--records", "/tmp/r.sqlite", "--label",
                     "条码-17", "--repeat", "200", "--stop-on-fail", "--touch-timeout", "30",
                     "--quiet", "--require-records"},
                    &o),
              "");
    EXPECT_EQ(o.jsonPath, "-");
    EXPECT_EQ(o.junitPath, "r.xml");
    EXPECT_EQ(o.recordsPath, "/tmp/r.sqlite");
    EXPECT_EQ(o.label, "条码-17");
    EXPECT_EQ(o.repeat, 200);
    EXPECT_TRUE(o.stopOnFail);
    EXPECT_EQ(o.touchTimeoutSeconds, 30);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.requireRecords);
}

TEST(RunOptions, RefusesBadArgumentsWithOneLine) {
    // Each row breaks one rule: a missing value, a number out of range or not a number, an empty
    // path, an unknown option, options that contradict each other, two reports both sent to "-",
    // or a label with bytes a terminal or report can't take.
    const std::vector<std::vector<const char *>> bad = {
        {"--repeat"},
        {"--repeat", "0"},
        {"--repeat", "x"},
        {"--touch-timeout", "-1"},
        {"--json"},
        {"--records", ""},
        {"--frobnicate"},
        {"--no-records", "--records", "a"},
        {"--no-records", "--require-records"},
        {"--json", "-", "--junit", "-"},
        {"--label", "B-17\n"},
        {"--label", "B\r17"},
        {"--label", "\x1b[2JB-17"},
        {"--label", "B-17\xff"},
    };
    for (const auto &args : bad) {
        // Fresh options for each row, so nothing a refused parse left behind can decide the next
        // one.
        RunOptions o;
        const std::string error = parse(args, &o);
        EXPECT_FALSE(error.empty()) << args[0];
        // This matters most for the label that itself ends in a newline: its message must not
        // repeat the raw character.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(RunOptions, LabelsThatWouldBreakOutputAreRefusedSayingWhy) {
    RunOptions o;
    // Positions count bytes from 1: "B-17" fills bytes 1 to 4, so the escape character is byte 5.
    EXPECT_EQ(parse({"--label", "B-17\x1b[31m"}, &o),
              "--label: the label holds a control character (U+001B at byte 5)");
    // 0xc3 opens a two-byte UTF-8 sequence, and the label ends before the second byte. The
    // position given is that of the opening byte.
    EXPECT_EQ(parse({"--label", "B-17\xc3"}, &o),
              "--label: the label is not valid UTF-8 (byte 0xc3 at byte 5)");
}

TEST(RunOptions, TheHelpFitsEightyColumns) {
    std::istringstream usage(RUN_USAGE);
    // getline drops the newline, so only what is seen on the line counts towards the 80 columns.
    for (std::string line; std::getline(usage, line);)
        EXPECT_LE(records::display_width(line), 80) << line;
}

// A result file's folder that is missing or no folder is known before the run.
TEST(RunOptions, AResultFileThatCannotBeWrittenIsToldWhy) {
    // An empty answer means no problem. Neither an empty path nor "-" names a file, so there is no
    // folder to look at.
    EXPECT_EQ(output_file_problem(""), "");
    EXPECT_EQ(output_file_problem("-"), "");
    EXPECT_EQ(output_file_problem("/tmp/result.xml"), "");
    EXPECT_EQ(output_file_problem("result.xml"), "");
    // The three refusals carry the system's own wording for ENOENT, EISDIR and ENOTDIR. /dev/null
    // exists but is a device, so it can't be the folder of x.xml.
    EXPECT_EQ(output_file_problem("/no/such/dir/x.xml"), "No such file or directory");
    EXPECT_EQ(output_file_problem("/tmp"), "Is a directory");
    EXPECT_EQ(output_file_problem("/dev/null/x.xml"), "Not a directory");
}

TEST(TerminalText, ColoursEachLineOfAKindAndKeepsBlackAsTheTerminalsOwn) {
    // Without colour only the line ends change, from CR LF to LF. The empty second line survives,
    // so two line ends go in and two come out.
    EXPECT_EQ(terminal_text("1.USB测试:通过\r\n\r\n", TextKind::Pass, false), "1.USB测试:通过\n\n");
    // Each line is opened and reset by itself, with the reset before the newline, so no colour
    // runs on into the next line.
    EXPECT_EQ(terminal_text("a\r\nb\r\n", TextKind::Fail, true),
              "\x1b[1m\x1b[38;2;255;100;100ma\x1b[0m\n\x1b[1m\x1b[38;2;255;100;100mb\x1b[0m\n");
    EXPECT_EQ(terminal_text("[x]\r\n", TextKind::Header, true), "\x1b[38;2;0;0;155m[x]\x1b[0m\n");
    // Colour is on here too, yet advice gets no escape codes: black text is left in the terminal's
    // own foreground.
    EXPECT_EQ(terminal_text("->1：x\r\n", TextKind::Advice, true), "->1：x\n");
}

TEST(RunSummary, ExitStatusFollowsHowTheRunEnded) {
    struct Case {
        bool ended;
        RunVerdict verdict;
        int endedAt;
        int status;
    };
    // The place doesn't change the status: a finding gives 1 at test 5 and at test 1. The last row
    // shows that a run that never ended gives 3 even though its verdict field says Pass.
    const Case cases[] = {
        {true, RunVerdict::Pass, 7, 0},    {true, RunVerdict::Finding, 5, 1},
        {true, RunVerdict::Finding, 1, 1}, {true, RunVerdict::AccessError, 6, 2},
        {true, RunVerdict::Stopped, 7, 3}, {false, RunVerdict::Pass, 3, 3},
    };
    for (const Case &c : cases) {
        RunResult run;
        run.ended = c.ended;
        run.verdict = c.verdict;
        run.endedAt = c.endedAt;
        EXPECT_EQ(exit_status(run), c.status) << verdict_name(c.verdict) << " at " << c.endedAt;
    }
}

// A run of seven tests whose records carry what a real run's do.
void feed_run(RunSummary &summary, RunVerdict verdict, int endedAt, long microseconds) {
    // The calls come in the order of a run: started, each test ended, run ended. Every test is a
    // pass whatever the verdict, so a finding reaches the summary only through RunEnded. The time
    // is per test, so a run lasts endedAt times that long.
    summary.RunStarted(BoardIdentity{});
    for (int number = 1; number <= endedAt; ++number) {
        TestRecord test;
        test.number = number;
        test.outcome = TestOutcome::Pass;
        test.duration = std::chrono::microseconds(microseconds);
        // The long advice text and the measurements give each record heap memory of its own, which
        // the burn-in test needs in order to notice records that are kept.
        test.advice = {"1. check the flat cable of the panel for a bent contact"};
        for (const char *name : {"raw.min", "raw.max", "coverage.cycles"})
            test.measurements.push_back({name, 1.0, "counts", 0.0, 4095.0});
        summary.TestEnded(test);
    }
    summary.RunEnded(verdict, endedAt);
}

// A burn-in's summary ends with how many of its runs were not recorded.
TEST(RunSummary, SaysHowManyRunsCouldNotBeRecorded) {
    RunSummary one;
    feed_run(one, RunVerdict::Pass, 7, 1000);
    EXPECT_EQ(summary_lines(one, 1).back(), "the run could not be recorded (the reason is above)");

    RunSummary three;
    for (int run = 0; run < 3; ++run)
        feed_run(three, RunVerdict::Pass, 7, 1000);
    std::vector<std::string> lines = summary_lines(three, 2);
    // A heading, three run rows, the count of passes and the line on unrecorded runs make six.
    // With nothing unrecorded the last one is left out, which leaves five.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "3 of 3 runs passed");
    EXPECT_EQ(lines[5], "2 of 3 runs could not be recorded (the reason is above)");
    EXPECT_EQ(summary_lines(three, 0).size(), 5u);
}

// After several runs each keeps its row; the latest keeps its tests for
// the exit status and a single run's table.
TEST(RunSummary, KeepsEachRunsRowAndTheLatestRunWhole) {
    RunSummary summary;
    feed_run(summary, RunVerdict::Pass, 7, 250000);
    feed_run(summary, RunVerdict::Finding, 5, 1500000);
    summary.RunStarted(BoardIdentity{});  // stopped before its first test ended

    // Seconds are summed over a run's tests: 7 times 0.25 is 1.75, and 5 times 1.5 is 7.50. The
    // run without an end shows as stopped at 0.
    EXPECT_EQ(summary_lines(summary),
              (std::vector<std::string>{"run   verdict       ended at  seconds",
                                        "1     pass          7            1.75",
                                        "2     finding       5            7.50",
                                        "3     stopped       0            0.00",
                                        "1 of 3 runs passed"}));
    // Starting the third run already replaced the second run's tests, so the finding before it no
    // longer affects the exit status.
    EXPECT_EQ(summary.Last().tests.size(), 0u);
    EXPECT_EQ(exit_status(summary.Last()), 3);

    RunSummary single;
    feed_run(single, RunVerdict::Finding, 2, 10000);
    // A single run is listed by test, without a line counting passes. Both rows say pass, yet the
    // status below is 1, because it follows the run's verdict.
    ASSERT_EQ(summary_lines(single),
              (std::vector<std::string>{"test  outcome       seconds", "1     pass             0.01",
                                        "2     pass             0.01"}));
    EXPECT_EQ(exit_status(single.Last()), 1);
}

// A long burn-in keeps a small row a run, not every test's record.
TEST(RunSummary, ALongBurnInKeepsItsHeapNearlyFlat) {
    RunSummary summary;
    // These runs come before the first measurement, so that one-time allocations aren't counted as
    // growth per run.
    for (int run = 0; run < 200; ++run)
        feed_run(summary, RunVerdict::Pass, 7, 1000);
    const size_t warm = quillfen::testing::heap_in_use();
    constexpr int runs = 3000;
    for (int run = 0; run < runs; ++run)
        feed_run(summary, RunVerdict::Pass, 7, 1000);
    // Both sizes become double before the subtraction, since an unsigned difference would wrap if
    // the heap had shrunk.
    const double perRun = (double(quillfen::testing::heap_in_use()) - double(warm)) / runs;
    // A row is 24 bytes; the vector's spare capacity may double that.
    EXPECT_LT(perRun, 64.0) << "heap bytes a run";
    // The 200 warm-up runs count as well. This also shows that the heap stays small without rows
    // being dropped.
    EXPECT_EQ(summary.Count(), 3200u);
}

}  // namespace
