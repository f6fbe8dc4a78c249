// The test runner: one press of the Test button becomes one run of the seven
// board tests on a worker thread, reported to the operator panel and shown on
// the map.
//
// Threads. The window thread calls the entry points (OnBnClickedTest,
// OnBnClickedForceStop), IsRunning, RequestStop and WaitForWorker. Each run
// executes RunTestSequence on its own Boost.Thread worker, whose handle is
// kept in StationContext::workerThread; that handle is read and written only
// here, under this object's lock. The panel is called from the worker during
// a run and from the window thread by the Force-stop handler.
//
// A run ends early only at its interruption points: right after a failed
// test, and once per reading cycle of the touch coverage test. A Force stop
// requests an interruption that takes effect at the next of these points.
//
// Runs never overlap: a run started while an earlier worker is still alive
// (a second press before the first run has disabled the button, or a press
// after a Force stop while the stopped worker has not yet reached its
// interruption point) waits for that worker to end before it starts. The
// device in StationContext must stay in place while a run is alive: the
// window defers device events while IsRunning() and acts on them once the
// run-ended handler has told it that the run is over.
//
// Closing the window: make the panel calls no-ops, call RequestStop(), then
// WaitForWorker() while processing window events (the waiting itself never
// needs the window thread). Destroy the TestSequence only after
// WaitForWorker has returned true.
#pragma once

#include "mapview/map_model.h"
#include "sequence/operator_panel.h"
#include "sequence/run_observer.h"
#include "sequence/station_context.h"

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

    // Test button (window thread): starts a run and returns at once. When no
    // worker thread can be created, no run starts and nothing else changes.
    void OnBnClickedTest();
    // Force-stop button (window thread): requests the interruption of every
    // live run (a run still waiting for an earlier one then never starts),
    // waits one second, writes the forced-stop notice and enables the Test
    // button. Blocks the window thread for that second.
    void OnBnClickedForceStop();

    // Whether a run has been started whose worker has not yet finished its
    // last panel call. Any thread.
    bool IsRunning() const;

    // Called on the worker thread after a run's last panel call, once
    // IsRunning() has turned false for it. It must not wait for the window
    // thread (post to it instead). A run calls the handler set when it began.
    void SetRunEndedHandler(std::function<void()> handler);

    // Adds an observer that follows every later run as data (called on the
    // run's worker thread). A run reports to the observers added before it
    // began; the observer must outlive those runs.
    void AddRunObserver(RunObserver *observer);

    // For closing the window: interrupts every live worker and makes each run
    // end at its next test boundary or reading cycle; no run starts after
    // this. Any thread.
    void RequestStop();

    // Waits until every worker has finished with this object. True when none
    // is left, false when the time ran out. Any thread but a worker's.
    bool WaitForWorker(std::chrono::milliseconds timeout);

    // For fixtures without a finger: the touch test ends as a finding when
    // its coverage has not grown for this long. Zero (the default) waits
    // without limit, as on the window. Set it between runs.
    void SetTouchTimeout(std::chrono::milliseconds timeout);

    // The body of a run (worker thread).
    void RunTestSequence();

    // The seven tests (worker thread): 0 = pass, anything else = fail.
    int TestUsb();
    int TestIcBasicData();
    int TestIcRegisters();
    int TestPower();
    int TestShortCircuit();
    int TestRawData();
    int TestSignalChange();

    // Writes the touch-screen and power settings after test 3 has passed: the
    // result of the touch-screen write (0, 3, 9 or a register-access code).
    int WriteTouchDefaults();

    // Runs self-test `code` and decodes the message it left: 0 for a pass,
    // else the self-test code (32 when the stored message is not a self-test
    // message). For a located pin fault (status 0x12) it fills the location
    // text and the short's kind (1 ground, 2 between signals) and lines;
    // otherwise the kind and lines are 255 and the location is empty.
    int RunSelfTestReport(uint8_t code, std::string *location, uint8_t *shortKind,
                          uint8_t *shortX, uint8_t *shortY);

private:
    struct Worker;
    // A started run: its thread object (shared with workerThread while it is
    // the latest) and the record its worker reports its progress in.
    struct Run {
        boost::shared_ptr<boost::thread> thread;
        std::shared_ptr<Worker> worker;
    };

    void WorkerMain(const std::shared_ptr<Worker> &earlier, const std::shared_ptr<Worker> &self,
                    const std::function<void()> &runEnded,
                    const std::vector<RunObserver *> &observers);
    void EndRunAfterFailure();
    // Appends the repair-advice block (its first line, then `lines`) and
    // enables the Test button: how a test reports a finding about the board.
    void WriteAdvice(const std::vector<std::string> &lines);
    // The run's report and its data: a text goes to the panel and the
    // observers; the rest only to the observers (worker thread).
    void Write(const std::string &text, TextKind kind);
    void Notify(const std::function<void(RunObserver &)> &call);
    void Measure(std::string name, double value, std::string unit = "",
                 std::optional<double> low = {}, std::optional<double> high = {});
    void KeepFrame(FrameRecord frame);
    BoardIdentity CurrentBoard();
    void EndTest(int number, TestOutcome outcome, int result,
                 std::chrono::steady_clock::time_point started);
    void KeepCoverage();
    struct Coverage {
        int covered = 0;
        int masked = 0;
        int nodes = 0;
    };
    Coverage CountCoverage(MapData *live) const;
    int EndTouchTestWithoutProgress(const MapData &live);
    void KeepRawFrame(const MapData &record);

    // Whether the bridge was found gone from the bus during this connection.
    bool BoardIsGone() const;
    // Sizes the map to the connected controller's matrix when it differs.
    void MatchMapToMatrix();

    StationContext &station_;
    OperatorPanel &panel_;
    MapModel &map_;

    // Guards station_.workerThread, runs_ and runEnded_ between the window
    // thread and the workers.
    mutable std::mutex runsMutex_;
    std::vector<Run> runs_;  // runs whose worker may not have finished yet
    std::function<void()> runEnded_;
    std::vector<RunObserver *> observers_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::chrono::milliseconds::rep> touchTimeoutMs_{0};

    // The current run's data, used by its worker only (runs never overlap).
    std::vector<RunObserver *> runObservers_;
    std::vector<Measurement> measurements_;
    std::vector<std::string> advice_;
    bool adviceWritten_ = false;
    long touchCycles_ = 0;
    std::chrono::steady_clock::time_point touchStarted_;
};

}  // namespace quillfen
