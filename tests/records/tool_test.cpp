// quillfen-records as a program: its exports read back by ordinary
// consumers (python3-junitparser, Python's csv module), its map picture, its
// report view and its answers to bad arguments.
#include "records/recording_observer.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/shell_command.h"
#include "tools/terminal_style.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace quillfen::records {
namespace {

using testing::make_run;
using testing::play;
using testing::TempStore;

using Result = ::quillfen::testing::CommandResult;

// Runs a shell command line; stderr joins stdout.
Result run(const std::string &command) { return ::quillfen::testing::run_command(command + " 2>&1"); }

std::string tool(const TempStore &store, const std::string &args) {
    return std::string(QUILLFEN_RECORDS_TOOL) + " " + args + " --records " + store.path();
}

// Three runs: a pass, a finding at test 6 (board "B1"), an access error at 2.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingObserver observer(store.path(), TempStore::station());
        play(observer, make_run(1));
        observer.SetNextLabel("B1");
        play(observer, make_run(2, 6));
        testing::SyntheticRun link = make_run(3, 2);
        link.tests.back().outcome = TestOutcome::AccessError;
        link.tests.back().advice.clear();
        link.verdict = RunVerdict::AccessError;
        play(observer, link);
        ASSERT_FALSE(observer.Failing());
    }
    TempStore store;
};

TEST_F(ToolTest, JunitExportReadsBackWithJunitparser) {
    const std::string xml = store.folder() + "/runs.xml";
    ASSERT_EQ(run(tool(store, "export --format junit --out " + xml)).status, 0);
    const std::string script = store.folder() + "/read.py";
    std::ofstream(script) << R"(import sys
from junitparser import JUnitXml, Failure, Error, Skipped
xml = JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    print("suite", suite.tests, suite.failures, suite.errors)
    for case in suite:
        for r in case.result:
            kind = {Failure: "failure", Error: "error", Skipped: "skipped"}[type(r)]
            print("result", case.name.split(".")[0], kind, repr(r.message))
)";
    const Result read = run("/usr/bin/python3 " + script + " " + xml);
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out,
              "suite 7 0 0\n"
              "suite 6 1 0\n"
              "result 6 failure '6.测试:失败\\n->1：请检查核心板U1邦定是否正常。\\n"
              "->2：请检查核心板U4贴在主板上四边焊接是否正常。'\n"
              "suite 2 0 1\n"
              "result 2 error '2.测试:失败'\n");
}

TEST_F(ToolTest, CsvExportReadsBackWithPythonCsv) {
    const std::string script = store.folder() + "/read.py";
    std::ofstream(script) << R"(import csv, sys
rows = list(csv.DictReader(sys.stdin))
print(",".join(rows[0].keys()))
print(len(rows))
for r in rows:
    if r["outcome"] != "pass":
        print(r["test"], r["outcome"], r["label"], r["verdict"], r["advice"].count("\n") + 1 if r["advice"] else 0)
)";
    const Result read =
        run(tool(store, "export --format csv") + " | /usr/bin/python3 " + script);
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out,
              "run_id,started_at,finished_at,station,host,software_version,label,verdict,"
              "end_test,usb_path,bridge_serial,test,outcome,result_code,duration_ms,advice\n"
              "15\n"
              "6 finding B1 finding 2\n"
              "2 access-error  access-error 0\n");
}

TEST_F(ToolTest, JsonExportIsValidJson) {
    const Result read = run(tool(store, "export --format json") +
                            " | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); "
                            "print(len(r), r[1][\"label\"], r[1][\"tests\"][5][\"measurements\"][0])'");
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out,
              "3 B1 {'name': 'raw.min', 'value': 14100, 'unit': '', 'low': 14000, 'high': 18000}\n");
}

// A node that failed in every run has the top of the scale (blue); nodes
// that never failed the bottom (red).
TEST_F(ToolTest, FailureMapPicture) {
    const std::string png = store.folder() + "/failures.png";
    const Result made = run(tool(store, "map --kind failures --label B1 --out " + png));
    ASSERT_EQ(made.status, 0) << made.out;
    QImage picture(QString::fromStdString(png));
    ASSERT_EQ(picture.width(), 52 * 24);
    ASSERT_EQ(picture.height(), 32 * 20);
    auto cell = [&](int col, int row) {  // away from the value printed at the top left
        return picture.pixelColor((col + 1) * 24 - 3, (row + 1) * 20 - 3);
    };
    EXPECT_EQ(cell(5, 3), QColor(0, 0, 255));
    EXPECT_EQ(cell(0, 0), QColor(255, 1, 0));
    EXPECT_EQ(cell(51, 31), QColor(255, 1, 0));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(100, 100, 100));  // the grid

    const Result mean = run(tool(store, "map --kind raw-mean --out " + store.folder() + "/m.png"));
    EXPECT_EQ(mean.status, 0) << mean.out;
    EXPECT_NE(mean.out.find("over 2 runs"), std::string::npos) << mean.out;  // the access error has no frame
}

TEST_F(ToolTest, ShowPrintsTheReportPlainWhenNotATerminal) {
    const Result list = run(tool(store, "list --label B1"));
    ASSERT_EQ(list.status, 0) << list.out;
    const std::string prefix = list.out.substr(list.out.find("  ") + 2, 6);
    const Result show = run(tool(store, "show " + prefix));
    ASSERT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("label B1"), std::string::npos);
    EXPECT_NE(show.out.find("6.测试:失败\n\n维修建议按检查优先顺序排列如下：\n->1："), std::string::npos)
        << show.out;
    EXPECT_EQ(show.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(show.out.find('\r'), std::string::npos);
    EXPECT_NE(show.out.find("raw.min                  14100  [14000 .. 18000]"), std::string::npos)
        << show.out;
}

TEST(TerminalStyle, KindsKeepTheLogColours) {
    EXPECT_EQ(tool::styled("6.失败\r\n\r\n", TextKind::Fail, true),
              "\x1b[1m\x1b[38;2;255;100;100m6.失败\x1b[0m\n\n");
    EXPECT_EQ(tool::styled("advice\r\n", TextKind::Advice, true), "advice\n");
    EXPECT_EQ(tool::styled("6.失败\r\n", TextKind::Fail, false), "6.失败\n");
}

TEST_F(ToolTest, BadArgumentsGiveOneLineAndStatusTwo) {
    const char *cases[] = {
        "",
        "frobnicate",
        "list --since yesterday",
        "list --since 2024-02-30",
        "list --limit many",
        "list --verdict good",
        "list --test 9",
        "list --colour",
        "export",
        "export --format xml",
        "stats --by week",
        "map --kind failures",
        "map --kind heat --out x.png",
        "show",
        "show a b",
        "list --since",
    };
    for (const char *args : cases) {
        const Result r = run(std::string(QUILLFEN_RECORDS_TOOL) + " " + args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1)
            << args << ": " << r.out;
    }
    for (const char *verb : {"list", "show", "export", "stats", "map"}) {
        const Result help = run(std::string(QUILLFEN_RECORDS_TOOL) + " " + verb + " --help");
        EXPECT_EQ(help.status, 0) << verb;
        EXPECT_EQ(help.out.rfind(std::string("usage: quillfen-records ") + verb, 0), 0u) << help.out;
    }
    const Result missing = run(std::string(QUILLFEN_RECORDS_TOOL) + " list --records /nonexistent/r.sqlite");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "quillfen-records: no records at /nonexistent/r.sqlite\n");
    EXPECT_EQ(run(tool(store, "show ffffffff-0")).status, 1);
}

}  // namespace
}  // namespace quillfen::records
