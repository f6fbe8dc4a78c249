// The records store as a run observer: the run row when the run starts
// (verdict "incomplete"), each test with its measurements committed as it
// ends, frames and report texts with the next commit, the verdict at the end.
// A process killed mid-run leaves the run with the tests done so far.
//
// Records never stop the line: when the store cannot be opened or written,
// the observer drops the rest of that run's records, reports the failure once
// (ErrorCallback and TakeError) and opens the store afresh at the next run. A
// damaged file is set aside and a new store started (also reported). After a
// full disk the WAL's room is given back, and the next run records once
// there is room.
#pragma once

#include "records/node_totals.h"
#include "records/run_writer.h"
#include "records/store.h"
#include "sequence/run_observer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::records {

// Work on the store after each run's records are committed (process
// control keeps its state this way), in a transaction of its own: a failure
// is reported like a failed write and never touches the run's records.
class AfterRunWork {
public:
    virtual ~AfterRunWork() = default;
    // On the run's worker thread, inside the transaction.
    virtual void RunRecorded(Database &db, const std::string &station) = 0;
    // After that transaction committed: what it wrote is in the store.
    virtual void Committed() {}
};

class RecordingObserver : public RunObserver {
public:
    // path: the store's (StationConfig::recordsPath); it is opened at the
    // first run.
    RecordingObserver(std::string path, StationInfo station);
    ~RecordingObserver() override;

    // The board label the next run is recorded with (empty: none); set by
    // the front end before it starts the run, used once.
    void SetNextLabel(const std::string &label);

    // Called with "records could not be written: ..." when recording starts
    // to fail (not again for each failing run until records succeed once
    // more). Runs on the run's worker thread: queue it to the window.
    using ErrorCallback = std::function<void(const std::string &message)>;
    void SetErrorCallback(ErrorCallback callback);
    // Done after every recorded run; null for none. Set before the first run.
    void SetAfterRun(AfterRunWork *work) { afterRun_ = work; }
    // The failure message not yet taken, once; for front ends that poll.
    std::optional<std::string> TakeError();
    // True while the latest attempt to record failed.
    bool Failing() const;

    // The id of the run being (or last) recorded; empty before the first.
    std::string CurrentRunId() const;
    const std::string &Path() const { return path_; }

    void RunStarted(const BoardIdentity &board) override;
    void BoardIdentified(const BoardIdentity &board) override;
    void TestStarted(int number) override;
    void TestEnded(const TestRecord &test) override;
    void FrameKept(const FrameRecord &frame) override;
    void TextAppended(const std::string &text, TextKind kind) override;
    void RunEnded(RunVerdict verdict, int endedAt) override;

private:
    // Runs write(db) in one transaction when this run is being recorded;
    // turns any failure into the error state.
    template <typename Write> void Commit(Write write);
    void WritePending();
    void AddFrameTotals(const FrameRecord &frame, NodeTotals *delta, bool *rawCounted,
                        bool *checkCounted);
    void Fail(const std::string &detail, bool damaged, bool full = false);
    // Tells the front end; always: even while already failing (a file was set aside).
    void Report(const std::string &detail, bool always);
    void Succeeded();

    const std::string path_;
    const StationInfo station_;
    AfterRunWork *afterRun_ = nullptr;
    std::unique_ptr<Database> db_;
    bool damaged_ = false;     // the last failure said the file is damaged
    bool lowOnRoom_ = false;   // the disk has been full: the WAL is emptied after each run
    bool recording_ = false;   // this run's records are being written

    // This run.
    std::string runId_;
    std::string day_;
    int currentTest_ = 0;
    int nextSeq_ = 0;
    std::vector<ReportSegment> pendingTexts_;
    std::vector<FrameRecord> pendingFrames_;
    std::vector<uint8_t> failedNodes_;  // nodes already counted as failed in this run
    bool rawCounted_ = false;
    bool checkCounted_ = false;

    mutable std::mutex mutex_;  // guards the members below (front end and worker)
    std::string nextLabel_;
    ErrorCallback callback_;
    std::optional<std::string> pendingError_;
    bool failing_ = false;
    std::string lastRunId_;
};

}  // namespace quillfen::records
