// The seven board tests and the run that strings them together: one run
// writes its report to the operator panel, shows its data on the map and
// tells its observers. RunControl (run_control.h) starts each run on its own
// worker thread and stops it; this class is what the worker runs.
//
// A run ends early only at its interruption points: right after a failed
// test (RunControl ends the worker there), and once per reading cycle of the
// touch coverage test.
#pragma once

#include "mapview/map_model.h"
#include "sequence/check_result.h"
#include "sequence/operator_panel.h"
#include "sequence/run_clock.h"
#include "sequence/run_observer.h"
#include "sequence/station_context.h"

#include <boost/thread/thread.hpp>  // a run is interrupted at Boost.Thread's interruption points

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillfen {

class TestSequence {
public:
    TestSequence(StationContext &station, OperatorPanel &panel, MapModel &map);
    TestSequence(const TestSequence &) = delete;
    TestSequence &operator=(const TestSequence &) = delete;

    // Adds an observer that follows every later run as data (called on the
    // run's worker thread). A run reports to the observers added before
    // RunTestSequence began; the observer must outlive those runs.
    void AddRunObserver(RunObserver *observer);

    // Every run from now on ends before its next test: one already in its
    // tests, and one that begins later right after its header. RunControl
    // starts no run after this. Any thread.
    void StopBeforeNextTest();

    // For fixtures without a finger: the touch test ends as a finding when
    // its coverage has not grown for this long. Zero (the default) waits
    // without limit, as on the window. Set it between runs.
    void SetTouchTimeout(std::chrono::milliseconds timeout);

    // The clock the self-test wait and the one-second pauses read. Set it
    // between runs.
    void SetClock(RunClock clock);
    const RunClock &Clock() const;

    // The body of a run (worker thread): how it ended. After a failure the
    // caller ends the worker; a Force stop taken in a reading cycle leaves by
    // boost::thread_interrupted. An exception no test expected ends the run
    // as an error of the test it came from, its message kept in the test's
    // context.
    RunVerdict RunTestSequence();

    // The seven tests (worker thread), each with its own judgement: a pass,
    // a finding with its advice (the run writes it), or an access error with
    // what was being done.
    CheckResult TestUsb();
    CheckResult TestIcBasicData();
    CheckResult TestIcRegisters();
    CheckResult TestPower();
    CheckResult TestShortCircuit();
    CheckResult TestRawData();
    CheckResult TestSignalChange();

    // Writes the touch-screen and power settings after test 3 has passed: the
    // result of the touch-screen write (RESULT_OK, RESULT_NO_MEMORY,
    // RESULT_OBJECT_NOT_FOUND or a register-access code). It judges nothing:
    // the run goes on whatever it gives.
    ResultCode WriteTouchDefaults();

    // Runs self-test `code` and decodes the message it left: RESULT_OK for a
    // pass, else the self-test code (RESULT_NOT_SELFTEST_MESSAGE when the
    // stored message is not a self-test message). For a located pin fault
    // (status 0x12) it fills the location text and the short's kind (1
    // ground, 2 between signals) and lines; otherwise the kind and lines are
    // 255 (not located) and the location is empty.
    ResultCode RunSelfTestReport(uint8_t code, std::string *location, uint8_t *shortKind,
                                 uint8_t *shortX, uint8_t *shortY);

private:
    // Appends the repair-advice block (its first line, then `lines`) and
    // enables the Test button: how a finding is reported.
    void WriteAdvice(const std::vector<std::string> &lines);
    // The end of a run at a failed test: the advice of a finding, the test's
    // record, its fail line. How the run ended.
    RunVerdict EndWithFailure(int number, const CheckResult &result,
                              std::chrono::steady_clock::time_point started);
    void EndRun(RunVerdict verdict, int endedAt);
    // The run's report and its data: a text goes to the panel and the
    // observers; the rest only to the observers (worker thread).
    void Write(const std::string &text, TextKind kind);
    void Notify(const std::function<void(RunObserver &)> &call);
    void Measure(std::string name, double value, std::string unit = "",
                 std::optional<double> low = {}, std::optional<double> high = {});
    void KeepFrame(FrameRecord frame);
    BoardIdentity CurrentBoard();
    void EndTest(int number, const CheckResult &result,
                 std::chrono::steady_clock::time_point started);
    void KeepCoverage();
    struct Coverage {
        int covered = 0;
        int masked = 0;
        int nodes = 0;
    };
    Coverage CountCoverage(MapData *live) const;
    CheckResult EndTouchTestWithoutProgress(const MapData &live);
    void KeepRawFrame(const MapData &record);

    // Whether the bridge was found gone from the bus during this connection.
    bool BoardIsGone() const;
    // Sizes the map to the connected controller's matrix when it differs.
    void MatchMapToMatrix();

    StationContext &station_;
    OperatorPanel &panel_;
    MapModel &map_;

    // Guards observers_ between the window thread and the workers.
    mutable std::mutex observersMutex_;
    std::vector<RunObserver *> observers_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::chrono::milliseconds::rep> touchTimeoutMs_{0};
    RunClock clock_;

    // The current run's data, used by its worker only (runs never overlap).
    std::vector<RunObserver *> runObservers_;
    std::vector<Measurement> measurements_;
    long touchCycles_ = 0;
    std::chrono::steady_clock::time_point touchStarted_;
};

}  // namespace quillfen
