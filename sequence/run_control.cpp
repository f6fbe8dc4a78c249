#include "sequence/run_control.h"

#include "sequence/report_texts.h"

#include <boost/make_shared.hpp>

#include <condition_variable>
#include <exception>

namespace quillfen {

// How far one worker has come: `ended` once it has made its last panel call,
// `exited` once it no longer touches the sequence at all.
struct RunControl::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool exited = false;

    void Mark(bool RunControl::Worker::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    bool Exited() {
        std::lock_guard<std::mutex> lock(mutex);
        return exited;
    }
    void WaitExited() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return exited; });
    }
    bool WaitExitedUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return exited; });
    }
};

RunControl::RunControl(OperatorPanel &panel, TestSequence &sequence)
    : panel_(panel), sequence_(sequence) {}

RunControl::~RunControl() {
    RequestStop();
    // No limit: a worker outliving this object would use what it leaves.
    while (!WaitForWorker(std::chrono::hours(1))) {
    }
}

void RunControl::StartRun() {
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        if (stopping_)
            return;
        // Forget the runs that are over; the newest live one is the run this
        // one waits for.
        std::vector<Run> live;
        for (Run &run : runs_) {
            if (!run.worker->Exited())
                live.push_back(std::move(run));
        }
        runs_ = std::move(live);
        std::shared_ptr<Worker> earlier = runs_.empty() ? nullptr : runs_.back().worker;
        auto self = std::make_shared<Worker>();
        std::function<void()> runEnded = runEnded_;
        boost::shared_ptr<boost::thread> thread;
        try {
            // The worker starts at once; it cannot look at workerThread_
            // before the handle is stored, as that takes this lock.
            thread = boost::make_shared<boost::thread>(
                [this, earlier, self, runEnded] { WorkerMain(earlier, self, runEnded); });
        } catch (const std::exception &) {
            // No thread (boost::thread_resource_error) or no memory: no run
            // starts and the Test button stays as it is.
            return;
        }
        runs_.push_back(Run{thread, self});
        workerThread_ = thread;
    }
    panel_.RequestScroll();
}

void RunControl::ForceStop() {
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        // Every live run is stopped, not only the latest: a run still waiting
        // for an earlier worker would otherwise leave that worker going on
        // (or start itself later with a stop meant for the other).
        for (Run &run : runs_) {
            if (!run.worker->Exited())
                run.thread->interrupt();  // a detached handle ignores it; that run was stopped already
        }
        if (workerThread_) {
            workerThread_->interrupt();
            workerThread_->detach();
        }
    }
    // A plain pause: the window handles nothing meanwhile, and the stopped
    // worker may write further lines before the notice.
    sequence_.Clock().pause(std::chrono::milliseconds(1000));
    panel_.AppendText(REPORT_FORCED_STOP, TextKind::Notice);
    panel_.RequestScroll();
    panel_.EnableTestButton(true);
}

bool RunControl::IsRunning() const {
    std::lock_guard<std::mutex> lock(runsMutex_);
    for (const Run &run : runs_) {
        if (!run.worker->Ended())
            return true;
    }
    return false;
}

void RunControl::SetRunEndedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(runsMutex_);
    runEnded_ = std::move(handler);
}

void RunControl::RequestStop() {
    std::lock_guard<std::mutex> lock(runsMutex_);
    stopping_ = true;
    sequence_.StopBeforeNextTest();
    for (Run &run : runs_)
        run.thread->interrupt();  // a detached handle ignores it; that run is ending anyway
}

bool RunControl::WaitForWorker(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        for (const Run &run : runs_)
            workers.push_back(run.worker);
    }
    for (const std::shared_ptr<Worker> &worker : workers) {
        if (!worker->WaitExitedUntil(deadline))
            return false;
    }
    return true;
}

void RunControl::WorkerMain(const std::shared_ptr<Worker> &earlier,
                            const std::shared_ptr<Worker> &self,
                            const std::function<void()> &runEnded) {
    // Nothing leaves this thread: the interruption that ends a run
    // (boost::thread_interrupted) and anything unforeseen end it quietly.
    try {
        if (earlier)
            earlier->WaitExited();
        // A run stopped while it waited for the earlier one never starts.
        if (!stopping_ && !boost::this_thread::interruption_requested()) {
            const RunVerdict verdict = sequence_.RunTestSequence();
            if (verdict == RunVerdict::Finding || verdict == RunVerdict::AccessError)
                EndRunAfterFailure();
        }
    } catch (...) {
    }
    self->Mark(&Worker::ended);
    try {
        if (runEnded)
            runEnded();
    } catch (...) {
    }
    self->Mark(&Worker::exited);
}

// Ends the run after a failed test: interrupts the run's own thread through
// its stored handle, detaches that handle and passes an interruption point.
// When a newer run has taken the handle meanwhile, that run is left alone and
// this one ends all the same.
void RunControl::EndRunAfterFailure() {
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        if (workerThread_ && workerThread_->get_id() == boost::this_thread::get_id()) {
            workerThread_->interrupt();
            workerThread_->detach();
        }
    }
    boost::this_thread::interruption_point();
}

}  // namespace quillfen
