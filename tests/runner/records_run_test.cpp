// Records of real runs on the emulated board: what a run reported is what its
// record holds; a station killed in test 6 leaves an incomplete, intact
// record; a store that cannot be used never stops the line; quillfen-run's
// JUnit and JSON read back as ordinary consumers read them.
#include "records/queries.h"
#include "records/recording_observer.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "tests/support/temp_store.h"
#include "tests/support/expected_report.h"
#include "tests/support/shell_command.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace quillfen;
using quillfen::records::testing::TempStore;
using quillfen::testing::ExpectFrameAsShown;
using quillfen::testing::PanelEvent;
using quillfen::testing::quick_finger;
using quillfen::testing::Station;
using quillfen::testing::WaitUntil;

namespace {

using Outcome = quillfen::testing::CommandResult;
using quillfen::testing::run_command;

// quillfen-run on a simulated board, with a runtime folder of its own.
std::string station(const TempStore &store, const std::string &sim, const std::string &runner) {
    return "XDG_RUNTIME_DIR=" + store.folder() + " " + QUILLFEN_SIM + " --latency-us 0 --finger-size 16 " +
           sim + " -- " + QUILLFEN_RUN + " " + runner;
}

TEST(RunRecord, HoldsWhatTheRunReportedAndShowed) {
    TempStore store;
    boardsim::BoardConfig config = quick_finger();
    Station station(config);
    records::RecordingObserver recorder(store.path(), TempStore::station());
    station.sequence.AddRunObserver(&recorder);
    recorder.SetNextLabel("B-0042");
    const auto rawOnMap = station.mapWhenShown(quillfen::testing::expected::PASS_LINES[5]);
    station.run();

    auto db = records::open_store_for_reading(store.path());
    const records::RunDetail run = records::load_run(*db, recorder.CurrentRunId());
    EXPECT_EQ(run.run.verdict, "pass");
    EXPECT_EQ(run.run.endTest, 7);
    EXPECT_EQ(run.run.label, "B-0042");
    EXPECT_EQ(run.run.board.family, 0xA2);
    EXPECT_EQ(run.run.board.matrixY, 52);
    EXPECT_EQ(run.run.board.infoChecksum, station.context.Device()->info_crc);
    EXPECT_FALSE(run.run.board.usbPath.empty());
    ASSERT_EQ(run.tests.size(), 7u);
    for (const records::TestRow &t : run.tests)
        EXPECT_EQ(t.outcome, "pass") << t.number;

    std::string shown;
    for (const PanelEvent &e : station.panel.workerEvents())
        if (e.type == PanelEvent::Type::Append)
            shown += e.text;
    EXPECT_EQ(records::report_text(run), shown);

    const FrameRecord *raw = nullptr;
    for (const FrameRecord &f : run.frames)
        if (f.kind == "raw")
            raw = &f;
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->values.size(), 32u * 52u);
    ExpectFrameAsShown(*raw, *rawOnMap);
}

// The tests recorded for the newest run in the store so far, and what the
// store said when it could not be read.
size_t tests_recorded(const std::string &path, std::string *said) {
    try {
        auto db = records::open_store_for_reading(path);
        records::RunFilter newest;
        newest.limit = 1;
        const auto runs = records::list_runs(*db, newest);
        *said = std::to_string(runs.size()) + " runs";
        return runs.empty() ? 0 : records::load_run(*db, runs[0].id, false).tests.size();
    } catch (const std::exception &e) {
        *said = e.what();
        return 0;
    }
}

// Waits until the newest run in the store has `tests` tests recorded.
::testing::AssertionResult wait_for_tests(const std::string &path, size_t tests,
                                          std::chrono::seconds plain) {
    std::string said;
    size_t recorded = 0;
    return WaitUntil(
        std::to_string(tests) + " tests recorded",
        [&] { return (recorded = tests_recorded(path, &said)) >= tests; }, plain,
        [&] {
            return "the store: " + said + ", the newest with " + std::to_string(recorded) +
                   " tests";
        },
        std::chrono::milliseconds(20));
}

TEST(RunRecord, AStationKilledInTest6LeavesAnIncompleteIntactRecord) {
    TempStore store;
    // At a full-speed link's pace test 6 takes over a second.
    const std::string command = "XDG_RUNTIME_DIR=" + store.folder() + " " + QUILLFEN_SIM +
                                " --latency-us 1000 -- " + QUILLFEN_RUN + " --records " + store.path() +
                                " >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(wait_for_tests(store.path(), 5, std::chrono::seconds(60)));
    // This test's station only (its command line starts with its own path
    // and names this store); the bracket keeps pkill's own shell from matching.
    const std::string runner = QUILLFEN_RUN;
    const std::string pattern =
        "^" + runner.substr(0, runner.size() - 1) + "[" + runner.back() + "] --records " + store.path();
    ASSERT_EQ(std::system(("pkill -KILL -f -- '" + pattern + "'").c_str()), 0);
    ASSERT_TRUE(WaitUntil(
        "the killed station to be gone",
        [&] { return std::system(("pgrep -f -- '" + pattern + "' >/dev/null").c_str()) != 0; },
        std::chrono::seconds(5), [] { return std::string("pgrep still finds it"); },
        std::chrono::milliseconds(20)));

    auto db = records::open_store_for_reading(store.path());
    const auto runs = records::list_runs(*db, {});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, "incomplete");
    const records::RunDetail run = records::load_run(*db, runs[0].id);
    ASSERT_EQ(run.tests.size(), 5u);
    for (const records::TestRow &t : run.tests)
        EXPECT_EQ(t.outcome, "pass");
    records::Statement check = db->Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
}

TEST(RunRecord, AStoreThatCannotBeUsedNeverStopsTheRun) {
    TempStore store;
    // Unwritable even for root: the store's folder would be a plain file.
    std::ofstream(store.folder() + "/file") << "x";
    const Outcome unusable = run_command(
        station(store, "", "--repeat 2 --records " + store.folder() + "/file/records.sqlite 2>&1"));
    EXPECT_EQ(unusable.status, 0) << unusable.out;
    EXPECT_NE(unusable.out.find("records could not be written"), std::string::npos) << unusable.out;
    EXPECT_NE(unusable.out.find("此块板子是好的，可以出货！"), std::string::npos);
    // The burn-in's summary says how many runs went unrecorded.
    EXPECT_NE(unusable.out.find("2 of 2 runs passed\n2 of 2 runs could not be recorded"),
              std::string::npos)
        << unusable.out;

    const Outcome required =
        run_command(station(store, "", "--require-records --records " + store.folder() + "/file/r.sqlite 2>&1"));
    EXPECT_EQ(required.status, 4) << required.out;

    // A damaged store is set aside, not overwritten, and the run recorded afresh.
    std::ofstream(store.path()) << std::string(8192, 'Q');
    const Outcome damaged = run_command(station(store, "", "--records " + store.path() + " 2>&1"));
    EXPECT_EQ(damaged.status, 0) << damaged.out;
    EXPECT_NE(damaged.out.find("records could not be written"), std::string::npos) << damaged.out;
    size_t setAside = 0;
    for (const auto &entry : std::filesystem::directory_iterator(store.folder()))
        setAside += entry.path().filename().string().rfind("records.sqlite.damaged-", 0) == 0;
    EXPECT_EQ(setAside, 1u);
    auto db = records::open_store_for_reading(store.path());
    EXPECT_EQ(records::list_runs(*db, {}).size(), 1u);
}

// quillfen-run takes the station's configuration: the store and the name the
// environment gives, and a bad value of the file said in one line while the
// run goes on.
TEST(RunRecord, TheStationsConfigurationNamesTheStoreAndTheStation) {
    TempStore store;
    std::filesystem::create_directories(store.folder() + "/config/quillfen");
    std::ofstream(store.folder() + "/config/quillfen/quillfen.conf")
        << "[records]\nask_label = maybe\n";
    const Outcome run = run_command(
        "XDG_CONFIG_HOME=" + store.folder() + "/config QUILLFEN_RECORDS=" + store.path() +
        " QUILLFEN_STATION=line-9 " + station(store, "", "--quiet 2>&1"));
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> said;  // the runner's own lines (the simulator says its own)
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("quillfen-run: ", 0) == 0)
            said.push_back(line);
    EXPECT_EQ(said,
              std::vector<std::string>{"quillfen-run: " + store.folder() +
                                       "/config/quillfen/quillfen.conf: [records] ask_label = "
                                       "maybe is neither true nor false; the label is not asked"})
        << run.out;
    auto db = records::open_store_for_reading(store.path());
    const std::vector<records::RunRow> runs = records::list_runs(*db, {});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].station, "line-9");
    EXPECT_EQ(runs[0].verdict, "pass");
}

TEST(RunnerExport, JunitAndJsonReadBackAsTheirConsumersReadThem) {
    TempStore store;
    const std::string json = store.folder() + "/run.json";
    const Outcome o = run_command(station(store, "--scenario short-to-ground",
                                  "--no-records --label B-7 --json " + json + " --junit - 2>/dev/null"));
    ASSERT_EQ(o.status, 1);
    const std::string xml = store.folder() + "/run.xml";
    std::ofstream(xml) << o.out;
    const std::string script = store.folder() + "/read.py";
    std::ofstream(script) << R"(import json, sys
from junitparser import JUnitXml, Failure, Error, Skipped
for suite in JUnitXml.fromfile(sys.argv[1]):
    print("suite", suite.tests, suite.failures, suite.errors, suite.skipped)
    for case in suite:
        for r in case.result:
            kind = {Failure: "failure", Error: "error", Skipped: "skipped"}[type(r)]
            print(case.name.split(".")[0], kind, (r.message or "").splitlines()[:2])
doc = json.load(open(sys.argv[2]))
runs = doc["runs"] if isinstance(doc, dict) else doc
print("json", len(runs), runs[0]["verdict"], runs[0]["label"], len(runs[0]["tests"]))
)";
    const Outcome read = run_command("/usr/bin/python3 " + script + " " + xml + " " + json + " 2>&1");
    ASSERT_EQ(read.status, 0) << read.out << o.out;
    EXPECT_EQ(read.out,
              "suite 7 1 0 2\n"
              "5 failure ['5.短路测试:失败', '->1：请检查 GND 短路点在 X: 05Y: 17 提示的短路点，请顺着H1或者H2查找【对地短路】']\n"
              "test 6 skipped ['not-run']\n"
              "test 7 skipped ['not-run']\n"
              "json 1 finding B-7 7\n");
}

// A result file that cannot be written is named, with the reason, and exits
// 4 even when the board passed: a missing folder before the board is
// tested, a full disk once the runs are done, and runs that could not be
// recorded (the export is made from the records).
TEST(RunnerExport, AResultFileThatCannotBeWrittenIsNamedWithTheReason) {
    TempStore store;
    const struct {
        std::string options;
        std::string message;
        bool tested;
    } cases[] = {
        {"--no-records --junit /no/such/dir/x.xml",
         "quillfen-run: cannot write /no/such/dir/x.xml: No such file or directory\n", false},
        {"--no-records --json /dev/full",
         "quillfen-run: cannot write /dev/full: No space left on device\n", true},
        {"--records " + store.folder() + "/file/r.sqlite --junit " + store.folder() + "/r.xml",
         "quillfen-run: cannot write " + store.folder() + "/r.xml: the runs could not be recorded",
         true},
    };
    std::ofstream(store.folder() + "/file") << "x";
    const std::string errors = store.folder() + "/stderr";
    for (const auto &c : cases) {
        const Outcome o = run_command(station(store, "", c.options + " 2>" + errors));
        std::stringstream said;
        said << std::ifstream(errors).rdbuf();
        EXPECT_EQ(o.status, 4) << c.options << ": " << said.str();
        EXPECT_NE(said.str().find(c.message), std::string::npos) << c.options << ": " << said.str();
        EXPECT_EQ(o.out.find("此块板子是好的") != std::string::npos, c.tested) << o.out;
    }
}

}  // namespace
