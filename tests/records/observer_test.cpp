// The recording observer against real SQLite files: what a run reports comes
// back from the store, a process that dies mid-run leaves its tests, and a
// store that cannot be written never stops a run.
#include "records/queries.h"
#include "records/recording_observer.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillfen::records {
namespace {

using testing::make_run;
using testing::play;
using testing::TempStore;
namespace fs = std::filesystem;

// Checks recorded runs by playing synthetic ones through a RecordingObserver into a temporary
// SQLite file and then reading that file over a second connection with list_runs, load_run and
// report_text. Since the reader shares nothing with the observer but the file, it sees only what
// was committed. The observer does not throw when a write fails: it keeps a message and a failing
// state, so the tests ask Failing() or set a callback before they trust the rows. Helpers in
// between check the file's integrity, take root's file powers away and gather damaged files that
// were set aside.
std::string integrity(const std::string &path) {
    Database db(path, false);
    Statement check = db.Prepare("PRAGMA integrity_check");
    return check.Step() ? check.Text(0) : "";
}

// Plays a pass, a run failing at test 6 and an access error at test 6, then compares each stored
// field with the record that was played.
TEST(RecordingObserver, RunComesBackAsObserved) {
    TempStore store;
    RecordingObserver observer(store.path(), TempStore::station());
    const testing::SyntheticRun passing = make_run(1);
    const testing::SyntheticRun failing = make_run(2, 6);
    observer.SetNextLabel("BOARD-7");
    play(observer, passing);
    const std::string passingId = observer.CurrentRunId();
    play(observer, failing);
    const testing::SyntheticRun errored = testing::access_error_run(3, 6);
    play(observer, errored);
    // Asked before anything is read, so a failed write shows its own message instead of a string
    // of mismatched rows.
    ASSERT_FALSE(observer.Failing()) << observer.TakeError().value_or("");

    auto db = open_store_for_reading(store.path());
    const std::vector<RunRow> runs = list_runs(*db, {});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].id, passingId);  // newest first
    EXPECT_EQ(runs[2].label, "BOARD-7");
    EXPECT_EQ(runs[1].label, "");  // the label is used once

    // The list is newest first, so the indexes run against the order of play: the first run played
    // is row 2, the last is row 0.
    const std::pair<const testing::SyntheticRun *, std::string> played[] = {
        {&passing, runs[2].id}, {&failing, runs[1].id}, {&errored, runs[0].id}};
    for (const auto &[expected, id] : played) {
        const RunDetail run = load_run(*db, id);
        EXPECT_EQ(run.run.verdict, verdict_name(expected->verdict));
        EXPECT_EQ(run.run.endTest, expected->endedAt);
        EXPECT_EQ(run.run.station, "line-1");
        EXPECT_EQ(run.run.softwareVersion, "1.1.0");
        EXPECT_FALSE(run.run.finishedAt.empty());
        EXPECT_EQ(run.run.board.serial, expected->board.serial);
        EXPECT_EQ(run.run.board.usbPath, "1-1.4");
        EXPECT_EQ(run.run.board.infoChecksum, expected->board.infoChecksum);
        EXPECT_EQ(run.run.board.matrixY, 52);

        // The sizes are asserted, not just expected, because the loop below indexes both vectors
        // with the same i.
        ASSERT_EQ(run.tests.size(), expected->tests.size());
        for (size_t i = 0; i < run.tests.size(); ++i) {
            const TestRow &got = run.tests[i];
            const TestRecord &want = expected->tests[i];
            EXPECT_EQ(got.number, want.number);
            EXPECT_EQ(got.outcome, outcome_name(want.outcome));
            EXPECT_EQ(got.resultCode, want.resultCode);
            EXPECT_EQ(got.rangeFlags, want.rangeFlags);
            EXPECT_EQ(got.mismatch, want.mismatch);
            EXPECT_EQ(got.context, want.context);
            EXPECT_EQ(got.durationUs, want.duration.count());
            ASSERT_EQ(got.advice.size(), want.advice.size());
            // The played advice ends in a line break that the row does not carry, so it is put
            // back before comparing.
            for (size_t a = 0; a < got.advice.size(); ++a)
                EXPECT_EQ(got.advice[a] + "\r\n", want.advice[a]);
            ASSERT_EQ(got.measurements.size(), want.measurements.size());
            for (size_t m = 0; m < got.measurements.size(); ++m) {
                EXPECT_EQ(got.measurements[m].name, want.measurements[m].name);
                EXPECT_EQ(got.measurements[m].value, want.measurements[m].value);
                EXPECT_EQ(got.measurements[m].unit, want.measurements[m].unit);
                EXPECT_EQ(got.measurements[m].low, want.measurements[m].low);
                EXPECT_EQ(got.measurements[m].high, want.measurements[m].high);
            }
        }
        ASSERT_EQ(run.frames.size(), expected->frames.size());
        // Frames are matched by kind, so their stored order does not matter. With no match the
        // inner loop would compare nothing and pass, which is why found is checked after it.
        for (const FrameRecord &want : expected->frames) {
            bool found = false;
            for (const FrameRecord &got : run.frames) {
                if (got.kind != want.kind)
                    continue;
                found = true;
                EXPECT_EQ(got.test, want.test);
                EXPECT_EQ(got.xLines, want.xLines);
                EXPECT_EQ(got.yLines, want.yLines);
                EXPECT_EQ(got.values, want.values) << want.kind;
            }
            EXPECT_TRUE(found) << want.kind;
        }
    }

    const RunDetail failed = load_run(*db, runs[1].id);
    const std::string text = report_text(failed);
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind("[此次样品测试时间是", 0), 0u);
    EXPECT_NE(text.find("6.测试:失败\r\n\r\n维修建议按检查优先顺序排列如下：\r\n->1："),
              std::string::npos);
    // The same test gives different text by kind: the verdict line for Fail and the title line for
    // Heading.
    EXPECT_EQ(test_text(failed, 6, TextKind::Fail), "6.测试:失败\r\n\r\n");
    EXPECT_EQ(test_text(failed, 6, TextKind::Heading), "6.测试6\r\n");
    EXPECT_EQ(integrity(store.path()), "ok");
}

// A child process records a run and dies after test 5, either killed or
// leaving at once; the run stays with tests 1 to 5, marked incomplete.
// A burn-in records thousands of runs through one connection: SQLite's page
// cache for it fills to its bound once and then stops growing.
TEST(RecordingObserver, ALongBurnInKeepsSqlitesMemoryBounded) {
    TempStore store;
    RecordingObserver observer(store.path(), TempStore::station());
    // SQLite counts this memory for the whole process, not for one connection. The test therefore
    // opens no reading connection of its own, and the final 0 leaves the high-water mark as it
    // was.
    auto sqlite_memory = [] {
        sqlite3_int64 used = 0, highwater = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highwater, 0);
        return used;
    };
    // Measured halfway, after 200 runs, when the page cache has had time to fill; growth is judged
    // from there.
    sqlite3_int64 warm = 0;
    for (unsigned run = 1; run <= 400; ++run) {
        play(observer, make_run(run));
        if (run == 200)
            warm = sqlite_memory();
    }
    ASSERT_FALSE(observer.Failing()) << observer.TakeError().value_or("");
    const sqlite3_int64 used = sqlite_memory();
    EXPECT_LT(used, 1024 * 1024) << "bytes SQLite holds after 400 runs";
    // 64 KiB over 200 runs is about 327 bytes a run, so even a small allocation kept for each run
    // would show. The type is signed, so a drop in use passes too.
    EXPECT_LT(used - warm, 64 * 1024) << "bytes SQLite took over the last 200 runs";
}

// Each round forks a child that records part of a run and dies without destroying its observer;
// the parent then reads what is left.
TEST(RecordingObserver, ProcessDyingMidRunLeavesIncompleteRun) {
    for (const bool kill : {true, false}) {
        TempStore store;
        // Forked before this process opens the store, because an SQLite connection must not be
        // carried across a fork.
        const pid_t child = ::quillfen::testing::fork_test_process();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecordingObserver observer(store.path(), TempStore::station());
            const testing::SyntheticRun run = make_run(3);
            // Play stops after test 5. Test 6 is then started by hand with a heading and a frame
            // but no result, so death comes in the middle of a test.
            play(observer, run, 5);
            observer.TestStarted(6);
            observer.TextAppended(testing::heading(6), TextKind::Heading);
            observer.FrameKept(run.frames[0]);
            if (kill)
                raise(SIGKILL);
            // Leaves without running destructors, so neither the observer nor the child's copy of
            // the TempStore is cleaned up while the parent still needs the folder.
            _exit(0);
        }
        int status = 0;
        // The child must be gone before the file is opened, or the checks could run while it is
        // still writing.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(kill, WIFSIGNALED(status));

        EXPECT_EQ(integrity(store.path()), "ok");
        auto db = open_store_for_reading(store.path());
        const std::vector<RunRow> runs = list_runs(*db, {});
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].verdict, "incomplete");
        EXPECT_EQ(runs[0].finishedAt, "");
        const RunDetail run = load_run(*db, runs[0].id);
        // Only finished tests count: test 6 had begun but is not among the rows.
        ASSERT_EQ(run.tests.size(), 5u);
        for (int n = 1; n <= 5; ++n)
            EXPECT_EQ(run.tests[size_t(n - 1)].number, n);
        EXPECT_NE(report_text(run).find("5.测试:通过"), std::string::npos);
    }
}

// Root writes anywhere; a test of read-only folders takes that power away
// from this process (each test case runs in a process of its own).
void drop_root_file_powers() {
    // An ordinary user is already bound by the permission bits, so there is nothing to drop.
    if (geteuid() != 0)
        return;
    // Version 3 of the interface splits the capabilities over two 32-bit blocks, hence the array
    // of two; pid 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first so that only the chosen bits change when they are written
    // back.
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    // These capabilities are numbers 1, 2 and 3, so all lie in the first block and together clear
    // the mask 0b1110. Only the effective set is touched.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[0].effective &= ~(1u << cap);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// A store that cannot be opened reports one message, the run goes on, and
// once the folder is writable again the next run is recorded.
TEST(RecordingObserver, ReadOnlyFolderGivesOneMessageAndRecoversAtTheNextRun) {
    // Must come first: with root's powers the read-only folder below would still accept writes and
    // nothing would fail.
    drop_root_file_powers();
    // Covers both ways to fail: a file that cannot be created, and one that exists but cannot be
    // written.
    for (const bool storeExists : {false, true}) {
        TempStore store;
        if (storeExists) {
            RecordingObserver first(store.path(), TempStore::station());
            play(first, make_run(4));
            ASSERT_FALSE(first.Failing());
            fs::permissions(store.path(), fs::perms::owner_read);
        }
        // Read and execute let files in the folder be found and opened, but none be created,
        // SQLite's journal included.
        fs::permissions(store.folder(), fs::perms::owner_read | fs::perms::owner_exec);

        RecordingObserver observer(store.path(), TempStore::station());
        std::vector<std::string> shown;
        observer.SetErrorCallback([&](const std::string &m) { shown.push_back(m); });
        play(observer, make_run(5));
        play(observer, make_run(6, 4));
        // Two runs were lost but only one message came, so a lasting failure is not reported again
        // for each run.
        ASSERT_EQ(shown.size(), 1u) << "storeExists " << storeExists;
        EXPECT_EQ(shown[0].rfind("records could not be written: " + store.path(), 0), 0u) << shown[0];
        // Taking the error hands it over once and the next call is empty, while Failing() stays
        // true until a run is recorded.
        EXPECT_EQ(observer.TakeError(), shown[0]);
        EXPECT_EQ(observer.TakeError(), std::nullopt);
        EXPECT_TRUE(observer.Failing());

        fs::permissions(store.folder(), fs::perms::owner_all);
        if (storeExists)
            fs::permissions(store.path(), fs::perms::owner_read | fs::perms::owner_write);
        // The same observer is used on purpose: it has to try the store again by itself at the
        // start of a run.
        play(observer, make_run(7));
        EXPECT_FALSE(observer.Failing());
        EXPECT_EQ(shown.size(), 1u);
        auto db = open_store_for_reading(store.path());
        const std::vector<RunRow> runs = list_runs(*db, {});
        // Runs 5 and 6 are not made up for later. Only run 7 is there, after run 4 where the store
        // existed before.
        ASSERT_EQ(runs.size(), storeExists ? 2u : 1u);
        EXPECT_EQ(runs[0].verdict, "pass");
        EXPECT_EQ(runs[0].board.serial, "QF7");
    }
}

// Reads in binary so the bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> set_aside_files(const TempStore &store) {
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(store.folder()))
        if (entry.path().filename().string().rfind("records.sqlite.damaged-", 0) == 0)
            files.push_back(entry.path().string());
    // Directory order is unspecified, so the paths are sorted to give a repeatable result.
    std::sort(files.begin(), files.end());
    return files;
}

// A damaged file is kept under a new name, never overwritten, and the run
// is recorded in a fresh store; a second damaged file in the same second
// does not replace the first.
TEST(RecordingObserver, DamagedFileIsSetAsideAndANewStoreRecords) {
    TempStore store;
    // Different letters and lengths tell the two files apart, and x sorts before y, which fixes
    // the order of the contents compared below.
    const std::string junk1(20000, 'x'), junk2(30000, 'y');
    std::vector<std::string> shown;
    // The second round writes its junk over the store the first round created, so the runs of
    // round one go with it and two runs remain at the end, not four.
    for (const std::string *junk : {&junk1, &junk2}) {
        std::ofstream(store.path(), std::ios::binary | std::ios::trunc) << *junk;
        RecordingObserver observer(store.path(), TempStore::station());
        observer.SetErrorCallback([&](const std::string &m) { shown.push_back(m); });
        play(observer, make_run(8));
        play(observer, make_run(9));
        EXPECT_FALSE(observer.Failing());  // the second run recorded without a message
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("set aside as " + store.path() + ".damaged-"), std::string::npos)
        << shown[0];
    const std::vector<std::string> files = set_aside_files(store);
    ASSERT_EQ(files.size(), 2u);
    // Sorted by content, so the test does not depend on how the names of the set-aside files order
    // themselves.
    std::vector<std::string> contents{read_file(files[0]), read_file(files[1])};
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents[0], junk1);
    EXPECT_EQ(contents[1], junk2);

    auto db = open_store_for_reading(store.path());
    EXPECT_EQ(list_runs(*db, {}).size(), 2u);
    EXPECT_EQ(integrity(store.path()), "ok");
}

// The station and the records tool at once: one process records runs while
// another records its own and reads the store; neither ever fails.
TEST(RecordingObserver, TwoProcessesWriteAndReadAtOnce) {
    TempStore store;
    constexpr int RUNS = 60;
    { RecordingObserver creator(store.path(), TempStore::station()); play(creator, make_run(1)); }
    // The creator above is closed before the fork, so both processes start from a finished store
    // and no open connection is shared.
    const pid_t child = ::quillfen::testing::fork_test_process();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordingObserver observer(store.path(), TempStore::station("line-2"));
        bool failed = false;
        observer.SetErrorCallback([&](const std::string &) { failed = true; });
        for (int i = 0; i < RUNS; ++i)
            play(observer, make_run(100 + i, i % 7));
        // Expectations failing in the child would not reach the parent's results, so the outcome
        // travels in the exit status.
        _exit(failed ? 1 : 0);
    }
    RecordingObserver observer(store.path(), TempStore::station("line-3"));
    std::vector<std::string> errors;
    observer.SetErrorCallback([&](const std::string &m) { errors.push_back(m); });
    size_t seen = 0;
    for (int i = 0; i < RUNS; ++i) {
        play(observer, make_run(200 + i, (i + 3) % 7));
        auto db = open_store_for_reading(store.path());
        const size_t now = list_runs(*db, {}).size();
        // Runs are only added, so a fresh reader may never count fewer than the one before it.
        EXPECT_GE(now, seen);
        seen = now;
        // Loads the other process's newest run, which may still be being written; until line-2 has
        // a run, this process's own is loaded instead.
        RunFilter newest;
        newest.station = "line-2";
        newest.limit = 1;
        load_run(*db, list_runs(*db, newest).empty() ? observer.CurrentRunId()
                                                     : list_runs(*db, newest)[0].id);
    }
    int status = 0;
    // Waiting here makes sure all of the child's runs are in before they are counted.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's records failed";
    EXPECT_TRUE(errors.empty()) << errors.front();
    auto db = open_store_for_reading(store.path());
    const std::vector<RunRow> runs = list_runs(*db, {});
    // 60 runs from each process and the one that created the store make 121.
    EXPECT_EQ(runs.size(), size_t(2 * RUNS + 1));
    for (const RunRow &run : runs)
        EXPECT_NE(run.verdict, "incomplete");
    EXPECT_EQ(integrity(store.path()), "ok");
}

}  // namespace
}  // namespace quillfen::records
