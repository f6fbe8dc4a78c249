// quillfen-records as a program: its exports read back by ordinary
// consumers (python3-junitparser, Python's csv module), its map picture, its
// report view and its answers to bad arguments.
#include "mapview/failure_map_paint.h"
#include "mapview/failure_scale.h"
#include "records/output_text.h"
#include "records/recording_observer.h"
#include "tests/support/shell_command.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tools/terminal_style.h"
#include "tools/text_table.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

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

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The run column of list's rows (after the day and the time).
std::vector<std::string> listed_ids(const std::string &out) {
    std::vector<std::string> ids;
    for (const std::string &line : lines_of(out)) {
        std::istringstream fields(line);
        std::string day, time, id;
        fields >> day >> time >> id;
        if (day.rfind("started", 0) != 0)
            ids.push_back(id);
    }
    return ids;
}

// Runs a Python script given as text with the arguments; stderr joins stdout.
Result python(const TempStore &store, const std::string &script, const std::string &args = "") {
    const std::string file = store.folder() + "/script.py";
    std::ofstream(file) << script;
    return run("/usr/bin/python3 " + file + " " + args);
}

// Three runs: a pass, a finding at test 6 (board "B1"), an access error at 2.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingObserver observer(store.path(), TempStore::station());
        play(observer, make_run(1));
        passId = observer.CurrentRunId();
        observer.SetNextLabel("B1");
        play(observer, make_run(2, 6));
        findingId = observer.CurrentRunId();
        play(observer, testing::access_error_run(3, 2));
        errorId = observer.CurrentRunId();
        ASSERT_FALSE(observer.Failing());
    }
    // Sets a column of the runs with these ids, as any program could.
    void Store(const char *table, const char *column, const std::string &value,
               const std::string &runId) {
        Database db(store.path(), false);
        const std::string key = std::string(table) == "runs" ? "id" : "run_id";
        db.Prepare(std::string("UPDATE ") + table + " SET " + column + " = ? WHERE " + key + " = ?")
            .Bind(1, value)
            .Bind(2, runId)
            .Run();
    }
    TempStore store;
    std::string passId, findingId, errorId;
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
              "result 2 error 'reading diagnostic page 3 of the reference frame: no answer "
              "within 2000 ms'\n");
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
              "end_test,usb_path,bridge_serial,test,outcome,result_code,duration_ms,advice,"
              "range_flags,mismatch,context\n"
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

// The node that failed most is red, nodes that never failed are calm, and a
// legend under the grid gives the scale.
TEST_F(ToolTest, FailureMapPicture) {
    const std::string png = store.folder() + "/failures.png";
    const Result made = run(tool(store, "map --kind failures --label B1 --out " + png));
    ASSERT_EQ(made.status, 0) << made.out;
    QImage picture(QString::fromStdString(png));
    ASSERT_EQ(picture.width(), 52 * 24);
    ASSERT_EQ(picture.height(), 32 * 20 + LEGEND_STRIP_HEIGHT);
    auto cell = [&](int col, int row) {  // away from the value printed at the top left
        return picture.pixelColor((col + 1) * 24 - 3, (row + 1) * 20 - 3);
    };
    const Rgb red = failure_colour(1, 1), calm = failure_colour(0, 1);
    EXPECT_EQ(cell(5, 3), QColor(red.r, red.g, red.b));
    EXPECT_EQ(cell(0, 0), QColor(calm.r, calm.g, calm.b));
    EXPECT_EQ(cell(51, 31), QColor(calm.r, calm.g, calm.b));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(100, 100, 100));  // the grid

    const Result mean = run(tool(store, "map --kind raw-mean --out " + store.folder() + "/m.png"));
    EXPECT_EQ(mean.status, 0) << mean.out;
    EXPECT_NE(mean.out.find("over 2 runs"), std::string::npos) << mean.out;  // the access error has no frame
}

TEST_F(ToolTest, ShowPrintsTheReportPlainWhenNotATerminal) {
    const Result list = run(tool(store, "list --label B1"));
    ASSERT_EQ(list.status, 0) << list.out;
    ASSERT_EQ(listed_ids(list.out).size(), 1u) << list.out;
    const Result show = run(tool(store, "show " + listed_ids(list.out)[0]));
    ASSERT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("label    B1\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("6.测试:失败\n\n维修建议按检查优先顺序排列如下：\n->1："), std::string::npos)
        << show.out;
    EXPECT_EQ(show.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(show.out.find('\r'), std::string::npos);
    EXPECT_NE(show.out.find("   6  raw.min           14100  [14000 .. 18000]"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("   6  finding     0  below range"), std::string::npos) << show.out;

    // A run that could not judge the board says what its failed test was doing.
    const Result error = run(tool(store, "show " + errorId));
    EXPECT_NE(
        error.out.find("verdict  access-error, ended at test 2\nfailed   test 2: reading "
                       "diagnostic page 3 of the reference frame: no answer within 2000 ms\n"),
        std::string::npos)
        << error.out;
}

// Each way a run ended counted apart, yields over the judged runs, failures
// and errors by the test they ended at.
TEST_F(ToolTest, StatsCountEachWayARunEndedApart) {
    const Result stats = run(tool(store, "stats"));
    ASSERT_EQ(stats.status, 0) << stats.out;
    EXPECT_EQ(stats.out.rfind("     runs  passed  failed  errors  stopped  incomplete\n"
                              "all     3       1       1       1        0           0\n\n"
                              "     yield  first-pass  retests\n"
                              "all  50.0%       50.0%     0.0%\n"
                              "passed, marginal: 0 of 1 passes\n\n"
                              "failures per test\n  test 6  1\n\n"
                              "errors per test\n  test 2  1\n",
                              0),
              0u)
        << stats.out;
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
        "list --failed-at 0",
        "list --ended-at 8",
        "export --run",
        "list --colour",
        "export",
        "export --format xml",
        "stats --by week",
        "map --kind failures",
        "map --kind heat --out x.png",
        "show",
        "show a b",
        "list --since",
        "list --utc=yes",
        "stats --by day extra",
        "show --since today x",
        "sync --since today",
        "map --out",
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
        // Each verb's help tells the shared options it takes, and only those.
        const bool filters = std::string(verb) != "show";
        EXPECT_EQ(help.out.find("--since TIME") != std::string::npos, filters) << verb;
        EXPECT_NE(help.out.find("--records PATH"), std::string::npos) << verb;
    }
    const Result missing = run(std::string(QUILLFEN_RECORDS_TOOL) + " list --records /nonexistent/r.sqlite");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "quillfen-records: no records at /nonexistent/r.sqlite\n");
    EXPECT_EQ(run(tool(store, "show ffffffff-0")).status, 1);
}

// Bytes no output can show as they are: line breaks and an escape that
// would colour a terminal, a C0 control, invalid UTF-8 (a stray byte, an
// overlong form, a surrogate), U+FFFF (no XML character), and XML's own
// specials.
const std::string UNSHOWABLE = "B1\n\r\x1b[31m\x01\xff\xc0\xaf\xed\xa0\x80\xef\xbf\xbf&<\"";

// A store that already holds such text, put there with SQL as any program
// could: every export is still valid UTF-8 and parses, each run stays on
// its line of list, and no escape reaches the terminal.
TEST_F(ToolTest, StoredTextThatCannotBeShownNeverBreaksAnOutput) {
    Store("runs", "label", UNSHOWABLE, findingId);
    Store("runs", "station", UNSHOWABLE, findingId);
    Store("runs", "host", UNSHOWABLE, findingId);
    Store("tests", "advice", "->1：" + UNSHOWABLE, findingId);
    Store("measurements", "name", UNSHOWABLE, findingId);
    {
        Database db(store.path(), false);
        db.Prepare("UPDATE report_texts SET text = ? WHERE run_id = ? AND kind = 'fail'")
            .Bind(1, "6.测试:失败" + UNSHOWABLE + "\r\n")
            .Bind(2, findingId)
            .Run();
    }
    // What each format can carry: JSON escapes every control character,
    // XML and CSV replace what they cannot hold; invalid bytes are U+FFFD.
    const std::string expected = R"(
bad = "\ufffd" * 6
json_label = 'B1\n\r\x1b[31m\x01' + bad + '\uffff&<"'
csv_label = 'B1\n\r\ufffd[31m\ufffd' + bad + '\uffff&<"'
xml_label = 'B1\n\ufffd[31m\ufffd' + bad + '\ufffd&<"'
def check(what, got, want):
    print(what, "ok" if got == want else "differs: %r, not %r" % (got, want))
)";
    const struct {
        const char *format;
        const char *read;  // the file as its consumers read it, strictly as UTF-8
        const char *said;
    } exports[] = {
        {"json", R"(
import json, sys
runs = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
r = runs[1]
check("label", r["label"], json_label)
check("station", r["station"], json_label)
check("advice", "\n".join(r["tests"][5]["advice"]), "->1：" + json_label)
check("measurement", r["tests"][5]["measurements"][0]["name"], json_label)
check("report", "6.测试:失败" + json_label in r["report"], True)
)",
         "label ok\nstation ok\nadvice ok\nmeasurement ok\nreport ok\n"},
        {"junit", R"(
import sys, xml.etree.ElementTree as tree
from junitparser import JUnitXml, Failure
tree.parse(sys.argv[1])
suite = list(JUnitXml.fromfile(sys.argv[1]))[1]
properties = {p.name: p.value for p in suite.properties()}
check("label", properties["label"], xml_label)
check("suite", suite.name, xml_label + " " + properties["run_id"])
failure = [r for case in suite for r in case.result if isinstance(r, Failure)][0]
check("failure", failure.message.splitlines()[0], "6.测试:失败" + xml_label.splitlines()[0])
)",
         "label ok\nsuite ok\nfailure ok\n"},
        {"csv", R"(
import csv, io, sys
rows = list(csv.DictReader(io.StringIO(open(sys.argv[1], "rb").read().decode("utf-8"), newline="")))
print(len(rows))
check("label", rows[7]["label"], csv_label)
check("host", rows[7]["host"], csv_label)
)",
         "15\nlabel ok\nhost ok\n"},
    };
    for (const auto &e : exports) {
        const std::string file = store.folder() + "/runs." + e.format;
        ASSERT_EQ(
            run(tool(store, std::string("export --format ") + e.format + " --out " + file)).status,
            0);
        EXPECT_EQ(python(store, expected + e.read, file).out, e.said) << e.format;
    }

    // On a terminal: one line per run, nothing raw.
    for (const std::string &args : {std::string("list"), "show " + findingId.substr(0, 8),
                                    std::string("stats --by station")}) {
        const Result shown = run(tool(store, args));
        EXPECT_EQ(shown.status, 0) << args << ": " << shown.out;
        EXPECT_EQ(valid_utf8(shown.out), shown.out) << args;
        EXPECT_EQ(shown.out.find_first_of("\x1b\x01\r"), std::string::npos)
            << args << ": " << shown.out;
    }
    const Result list = run(tool(store, "list"));
    EXPECT_EQ(lines_of(list.out).size(), 4u) << list.out;
    const Result show = run(tool(store, "show " + findingId));
    EXPECT_NE(show.out.find("label    B1\\n\\r\\x1b[31m\\x01\xef\xbf\xbd"), std::string::npos)
        << show.out;
}

// Stations of 12 and more characters, a Chinese label and a long serial:
// every line fits the width, the columns line up under their headings in
// terminal columns, and texts too long are cut with "…".
TEST(ToolWidths, ListAndStatsFitTheWidthWithColumnsSizedToTheirContent) {
    TempStore store;
    {
        RecordingObserver twelve(store.path(), TempStore::station("station-0012"));
        RecordingObserver longer(store.path(),
                                 TempStore::station("assembly-line-7-station-north-02"));
        twelve.SetNextLabel("条码-二号-0815");
        play(twelve, make_run(1));
        testing::SyntheticRun serial = make_run(2, 4);
        serial.board.serial = "KESTROVA-BRIDGE-SERIAL-0000000042";
        longer.SetNextLabel("PCB-2026-0815-REV-C-LOT-44");
        play(longer, serial);
        play(twelve, make_run(3));
    }
    // Where text starts in a line, and what stands from a column on, in
    // terminal columns.
    const auto column_of = [](const std::string &line, const std::string &text) {
        const size_t at = line.find(text);
        return at == std::string::npos ? -1 : display_width(line.substr(0, at));
    };
    const auto from_column = [](const std::string &line, int column) {
        size_t at = 0;
        while (at < line.size() && display_width(line.substr(0, at)) < column)
            ++at;
        while (at < line.size() && (line[at] & 0xc0) == 0x80)
            ++at;
        return line.substr(at);
    };
    for (const char *columns : {"", "COLUMNS=100 ", "COLUMNS=200 "}) {
        const int width = *columns ? std::atoi(columns + 8) : 80;
        const Result list = run(columns + tool(store, "list --utc"));
        ASSERT_EQ(list.status, 0) << list.out;
        const std::vector<std::string> lines = lines_of(list.out);
        ASSERT_EQ(lines.size(), 4u) << list.out;
        const int verdict = column_of(lines[0], "verdict");
        const int label = column_of(lines[0], "label");
        for (const std::string &line : lines) {
            EXPECT_LE(display_width(line), width) << columns << "\n" << list.out;
            const std::string labelOn = from_column(line, label);
            EXPECT_TRUE(labelOn.rfind("label", 0) == 0 || labelOn.rfind("- ", 0) == 0 ||
                        labelOn.rfind("PCB-", 0) == 0 || labelOn.rfind("条码-", 0) == 0)
                << columns << "\n"
                << list.out;
            const std::string verdictOn = from_column(line, verdict);
            EXPECT_TRUE(verdictOn.rfind("verdict", 0) == 0 || verdictOn.rfind("pass ", 0) == 0 ||
                        verdictOn.rfind("finding ", 0) == 0)
                << columns << "\n"
                << list.out;
        }
        if (width >= 200)
            EXPECT_NE(list.out.find("KESTROVA-BRIDGE-SERIAL-0000000042"), std::string::npos)
                << list.out;
        else
            EXPECT_NE(list.out.find("…"), std::string::npos) << list.out;

        const Result stats = run(columns + tool(store, "stats --by station"));
        ASSERT_EQ(stats.status, 0) << stats.out;
        const std::vector<std::string> statsLines = lines_of(stats.out);
        for (const std::string &line : statsLines)
            EXPECT_LE(display_width(line), width) << columns << "\n" << stats.out;
        // The station table: its numbers end under their headings; a name
        // with no room stands on a line of its own, never cut.
        const auto heading =
            std::find_if(statsLines.begin(), statsLines.end(),
                         [](const std::string &l) { return l.rfind("station ", 0) == 0; });
        ASSERT_NE(heading, statsLines.end()) << stats.out;
        const int runsEnd = column_of(*heading, "runs") + 4;
        const auto twelveRow = std::find_if(heading, statsLines.end(), [](const std::string &l) {
            return l.rfind("station-0012 ", 0) == 0;
        });
        ASSERT_NE(twelveRow, statsLines.end()) << stats.out;
        EXPECT_EQ(from_column(*twelveRow, runsEnd - 2).substr(0, 3), " 2 ") << stats.out;
        EXPECT_NE(stats.out.find("\nassembly-line-7-station-north-02"), std::string::npos)
            << stats.out;
    }
    // Help texts fit 80 columns.
    for (const char *verb : {"list", "show", "export", "stats", "map", "sync", "spc", "spc capability",
                             "spc chart", "spc alarms", "spc baseline"}) {
        const Result help = run(std::string(QUILLFEN_RECORDS_TOOL) + " " + verb + " --help");
        for (const std::string &line : lines_of(help.out))
            EXPECT_LE(display_width(line), 80) << verb << ": " << line;
    }
}

TEST(TextTable, CutsTheWidestColumnsFirstAndPutsLongKeysOnTheirOwnLine) {
    const std::vector<tool::TableColumn> columns = {
        {"key", false, false, true}, {"n", true}, {"text", false, true}};
    const std::vector<std::vector<std::string>> rows = {
        {"a", "1", "short"}, {"long-key-here", "22", "a much longer text"}};
    EXPECT_EQ(tool::table_lines(columns, rows, 80),
              (std::vector<std::string>{"key             n  text", "a               1  short",
                                        "long-key-here  22  a much longer text"}));
    EXPECT_EQ(tool::table_lines(columns, rows, 28),
              (std::vector<std::string>{"key             n  text", "a               1  short",
                                        "long-key-here  22  a much l…"}));
    // No room left to cut: the long key goes on a line of its own.
    EXPECT_EQ(tool::table_lines(columns, rows, 12),
              (std::vector<std::string>{"key   n  text", "a     1  sho…", "long-key-here",
                                        "     22  a m…"}));
    EXPECT_EQ(tool::table_lines({{"label"}}, {{"x\x1b[2J\n"}}, 80),
              (std::vector<std::string>{"label", "x\\x1b[2J\\n"}));

    EXPECT_EQ(tool::wrap_text("请检查核心板U4贴在主板上四边焊接是否正常。", 20),
              (std::vector<std::string>{"请检查核心板U4贴在主", "板上四边焊接是否正常", "。"}));
    EXPECT_EQ(tool::wrap_text("check the ground short at X 05 Y 17", 16),
              (std::vector<std::string>{"check the ground", "short at X 05 Y", "17"}));
}

// Times in local time (TZ) or UTC, the zone said; the report's own time
// line unchanged, its zone said above it; exports in ISO 8601 with offset.
TEST_F(ToolTest, TimesSayTheirZone) {
    Store("runs", "started_at", "2024-05-01T00:30:00.250000Z", passId);
    Store("runs", "finished_at", "2024-05-01T00:30:21.500000Z", passId);
    Store("runs", "started_at", "2024-01-15T09:00:00.000000Z", findingId);
    Store("runs", "started_at", "2024-01-15T10:00:00.000000Z", errorId);

    Result list = run("TZ=Asia/Shanghai " + tool(store, "list"));
    EXPECT_EQ(lines_of(list.out)[0].rfind("started (UTC+08:00)  run", 0), 0u) << list.out;
    EXPECT_EQ(lines_of(list.out)[1].rfind("2024-05-01 08:30:00  ", 0), 0u) << list.out;
    // Summer and winter: each time with its own offset.
    list = run("TZ=Europe/Berlin " + tool(store, "list"));
    EXPECT_EQ(lines_of(list.out)[0].rfind("started (local time)", 0), 0u) << list.out;
    EXPECT_EQ(lines_of(list.out)[1].rfind("2024-05-01 02:30:00 +02:00  ", 0), 0u) << list.out;
    EXPECT_EQ(lines_of(list.out)[2].rfind("2024-01-15 11:00:00 +01:00  ", 0), 0u) << list.out;
    list = run("TZ=Europe/Berlin " + tool(store, "list --utc"));
    EXPECT_EQ(lines_of(list.out)[0].rfind("started (UTC)", 0), 0u) << list.out;
    EXPECT_EQ(lines_of(list.out)[1].rfind("2024-05-01 00:30:00  ", 0), 0u) << list.out;

    Result show = run("TZ=Asia/Shanghai " + tool(store, "show " + passId));
    EXPECT_NE(show.out.find("started  2024-05-01 08:30:00 +08:00\n"
                            "ended    2024-05-01 08:30:21 +08:00\n"),
              std::string::npos)
        << show.out;
    // The made-up run's time line says 08:30:00, the station's local time.
    EXPECT_NE(show.out.find("report   its time line is the station's local time, UTC+08:00\n\n"
                            "[此次样品测试时间是: 2024年05月01日 - 08时30分00秒]\n"),
              std::string::npos)
        << show.out;
    show = run("TZ=Asia/Shanghai " + tool(store, "show --utc " + passId));
    EXPECT_NE(show.out.find("started  2024-05-01 00:30:00 UTC\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("station's local time, UTC+08:00\n"), std::string::npos) << show.out;

    const Result json = run(tool(store, "export --format json --run " + passId));
    EXPECT_NE(json.out.find("\"started_at\": \"2024-05-01T00:30:00.250000+00:00\", "
                            "\"finished_at\": \"2024-05-01T00:30:21.500000+00:00\""),
              std::string::npos)
        << json.out;
    const Result junit = run(tool(store, "export --format junit --run " + passId));
    EXPECT_NE(junit.out.find("timestamp=\"2024-05-01T00:30:00+00:00\""), std::string::npos)
        << junit.out;
    const Result csv = run(tool(store, "export --format csv --run " + passId));
    EXPECT_NE(csv.out.find(",2024-05-01T00:30:00.250000+00:00,2024-05-01T00:30:21.500000+00:00,"),
              std::string::npos)
        << csv.out;
}

// --failed-at N: the runs that failed at test N, never a pass; --ended-at N
// (old name --test, with a note) whatever the verdict; --run picks runs.
TEST_F(ToolTest, FiltersSayWhatTheySelect) {
    const auto ids = [&](const std::string &args) {
        const Result r =
            ::quillfen::testing::run_command(tool(store, "list " + args) + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << args << ": " << r.out;
        std::vector<std::string> full;
        for (const std::string &prefix : listed_ids(r.out))
            full.push_back(prefix == passId.substr(0, prefix.size())      ? "pass"
                           : prefix == findingId.substr(0, prefix.size()) ? "finding"
                                                                          : "error");
        return full;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids("--failed-at 6"), Ids{"finding"});
    EXPECT_EQ(ids("--failed-at 2"), Ids{"error"});
    EXPECT_EQ(ids("--failed-at 7"), Ids{});
    EXPECT_EQ(ids("--ended-at 7"), Ids{"pass"});
    EXPECT_EQ(ids("--test 7"), Ids{"pass"});
    EXPECT_EQ(ids("--run " + passId.substr(0, 6) + " --run " + errorId), (Ids{"error", "pass"}));
    const Result note =
        ::quillfen::testing::run_command(tool(store, "list --test 7") + " 2>&1 >/dev/null");
    EXPECT_EQ(note.out,
              "quillfen-records: --test is now --ended-at (runs whose last test was N; --failed-at "
              "N for failures)\n");

    const Result one = run(tool(store, "export --format json --run " + findingId.substr(0, 8)) +
                           " | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); "
                           "print(len(r), r[0][\"id\"])'");
    EXPECT_EQ(one.out, "1 " + findingId + "\n");
    const Result unknown = run(tool(store, "export --format json --run 0000dead"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "quillfen-records: no run 0000dead\n");
}

}  // namespace
}  // namespace quillfen::records
