// What a run did, as data: the sequence tells a RunObserver beside the
// operator panel, so that records, a terminal front end or a test can follow a
// run without reading report texts back. Every call comes from the run's
// worker thread, in order; an observer must not wait for the window thread.
#pragma once

#include "sequence/operator_panel.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen {

// How one board test ended.
enum class TestOutcome {
    Pass,         // the board passed it
    Finding,      // the board is bad: the test wrote repair advice
    AccessError,  // the link or the controller failed, or an unforeseen error; no advice
    Stopped,      // Force stop or the window closing ended it
    NotRun,       // the run ended before it
};

// How a whole run ended.
enum class RunVerdict {
    Pass,         // every test passed: the board may ship
    Finding,      // a test found the board bad
    AccessError,  // a test could not judge the board (see TestRecord::context)
    Stopped,      // Force stop or the window closing ended it
};

// Their names in records and exports, what each counts as, and the exit
// statuses they give: run_outcome.h.

// The board under test as far as the connection tells it.
struct BoardIdentity {
    bool connected = false;
    std::string usbPath;  // sysfs-style bus and port path, e.g. "1-1.4"
    std::string serial;   // the bridge's serial number string; empty when it has none
    uint8_t family = 0;
    uint8_t variant = 0;
    uint8_t version = 0;
    uint8_t build = 0;
    uint8_t matrixX = 0;
    uint8_t matrixY = 0;
    uint32_t infoChecksum = 0;
};

// One measured quantity of a test, with the limits it was judged against.
struct Measurement {
    std::string name;  // dotted, e.g. "raw.min", "short.x", "coverage.cycles"
    double value = 0;
    std::string unit;  // "" for counts, codes and line numbers
    std::optional<double> low;
    std::optional<double> high;
};

// A whole node grid kept with a run: "raw" (test 6's reference values),
// "raw-flags" (test 6's range flags per node: 1 above, 2 below the range) or
// "coverage" (test 7's marks: 32 touched, 1 masked, 0 never touched).
struct FrameRecord {
    std::string kind;
    int test = 0;
    int xLines = 0;
    int yLines = 0;
    std::vector<int16_t> values;  // values[x * yLines + y]
};

struct TestRecord {
    int number = 0;  // 1..7
    TestOutcome outcome = TestOutcome::NotRun;
    // The access layer's code behind the outcome (CheckResult::code): 0 for a
    // pass, a stopped test and one not run.
    int resultCode = 0;
    int rangeFlags = 0;                // test 6: 1 above, 2 below the raw-data range, 3 both
    bool mismatch = false;             // tests 2 and 3: the identity or the read-back differs
    std::vector<std::string> advice;   // the numbered advice lines as written
    // What was being done when the test failed, and what went wrong; empty
    // when the advice says it all.
    std::string context;
    std::chrono::microseconds duration{0};
    std::vector<Measurement> measurements;
};

// How far a long test has come: test 6 after each diagnostic frame it has
// read (of 2), test 7 after each reading cycle.
struct RunProgress {
    int test = 0;
    int framesRead = 0;
    int covered = 0;  // nodes touched so far
    int masked = 0;
    int nodes = 0;    // nodes on the map
    long cycles = 0;  // reading cycles so far
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // board: the connection the run begins with (test 1 then connects anew).
    virtual void RunStarted(const BoardIdentity &board) { (void)board; }
    // Test 1 has connected: the board the rest of the run talks to.
    virtual void BoardIdentified(const BoardIdentity &board) { (void)board; }
    virtual void TestStarted(int number) { (void)number; }
    virtual void TestEnded(const TestRecord &test) { (void)test; }
    virtual void FrameKept(const FrameRecord &frame) { (void)frame; }
    virtual void Progress(const RunProgress &progress) { (void)progress; }
    // Every report text as it reaches the log pane, in order.
    virtual void TextAppended(const std::string &text, TextKind kind) {
        (void)text;
        (void)kind;
    }
    // endedAt: the number of the last test that ran (7 after a pass).
    virtual void RunEnded(RunVerdict verdict, int endedAt) {
        (void)verdict;
        (void)endedAt;
    }
};

}  // namespace quillfen
