// The life of the runs: one press of Test becomes one run of the sequence on
// its own Boost.Thread worker; Force stop interrupts it; closing the window
// stops every run and waits for the workers.
//
// Threads. The window thread calls StartRun, ForceStop, IsRunning,
// RequestStop and WaitForWorker. Each run executes
// TestSequence::RunTestSequence on its own worker; this object owns the
// workers, and the handle of the latest is read and written only here, under
// this object's lock. The panel is called from the worker during a run and
// from the window thread by ForceStop.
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
// needs the window thread). The destructor stops the runs and waits for
// every worker without a limit: a front end whose panel calls wait for its
// own thread must have done the above first.
#pragma once

#include "sequence/operator_panel.h"
#include "sequence/sequence.h"

#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillfen {

class RunControl {
public:
    RunControl(OperatorPanel &panel, TestSequence &sequence);
    RunControl(const RunControl &) = delete;
    RunControl &operator=(const RunControl &) = delete;
    // RequestStop(), then waits until every worker has finished.
    ~RunControl();

    // Starts a run and returns at once. When no worker thread can be
    // created, no run starts and nothing else changes.
    void StartRun();
    // Requests the interruption of every live run (a run still waiting for an
    // earlier one then never starts), pauses one second on the sequence's
    // clock, writes the forced-stop notice and enables the Test button.
    // Blocks the calling thread for that second.
    void ForceStop();

    // Whether a run has been started whose worker has not yet finished its
    // last panel call. Any thread.
    bool IsRunning() const;

    // Called on the worker thread after a run's last panel call, once
    // IsRunning() has turned false for it. It must not wait for the window
    // thread (post to it instead). A run calls the handler set when it began.
    void SetRunEndedHandler(std::function<void()> handler);

    // For closing the window: interrupts every live worker and makes each run
    // end at its next test boundary or reading cycle; no run starts after
    // this. Any thread.
    void RequestStop();

    // Waits until every worker has finished with the sequence. True when
    // none is left, false when the time ran out. Any thread but a worker's.
    bool WaitForWorker(std::chrono::milliseconds timeout);

private:
    struct Worker;
    // A started run: its thread object (shared with workerThread_ while it is the
    // latest) and the record its worker reports its progress in.
    struct Run {
        boost::shared_ptr<boost::thread> thread;
        std::shared_ptr<Worker> worker;
    };

    void WorkerMain(const std::shared_ptr<Worker> &earlier, const std::shared_ptr<Worker> &self,
                    const std::function<void()> &runEnded);
    void EndRunAfterFailure();

    OperatorPanel &panel_;
    TestSequence &sequence_;

    // Guards workerThread_, runs_ and runEnded_ between the window thread and the
    // workers.
    mutable std::mutex runsMutex_;
    // The latest run's worker until a Force stop or its own failure lets go
    // of it (detaches it); Force stop and a failed test interrupt through it.
    boost::shared_ptr<boost::thread> workerThread_;
    std::vector<Run> runs_;  // runs whose worker may not have finished yet
    std::function<void()> runEnded_;
    std::atomic<bool> stopping_{false};
};

}  // namespace quillfen
