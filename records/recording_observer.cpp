#include "records/recording_observer.h"

#include "records/node_totals.h"
#include "records/station_state.h"
#include "sequence/run_outcome.h"

#include <exception>

namespace quillfen::records {

RecordingObserver::RecordingObserver(std::string path, StationInfo station)
    : path_(std::move(path)), station_(std::move(station)) {}

RecordingObserver::~RecordingObserver() = default;

void RecordingObserver::SetNextLabel(const std::string &label) {
    std::lock_guard<std::mutex> lock(mutex_);
    nextLabel_ = label;
}

void RecordingObserver::SetErrorCallback(ErrorCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

std::optional<std::string> RecordingObserver::TakeError() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::string> error;
    error.swap(pendingError_);
    return error;
}

bool RecordingObserver::Failing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failing_;
}

std::string RecordingObserver::CurrentRunId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRunId_;
}

void RecordingObserver::RunStarted(const BoardIdentity &board) {
    RunStart run;
    run.id = new_run_id();
    run.startedAt = utc_now();
    run.station = station_;
    run.board = board;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        run.label.swap(nextLabel_);
        lastRunId_ = run.id;
    }
    runId_ = run.id;
    day_ = run.startedAt.substr(0, 10);
    currentTest_ = 0;
    nextSeq_ = 0;
    pendingTexts_.clear();
    pendingFrames_.clear();
    failedNodes_.clear();
    rawCounted_ = checkCounted_ = false;
    recording_ = false;

    OpenNote note;
    try {
        if (damaged_) {
            // The file was found damaged while in use: keep it for a look
            // and start afresh.
            db_.reset();
            note.setAsideTo = set_aside(path_);
            note.damage = "the store was damaged";
            damaged_ = false;
        }
        if (!db_)
            db_ = open_store_for_writing(path_, &note);
    } catch (const SqliteError &error) {
        db_.reset();
        Fail(error.what(), error.damaged(), error.full());
        return;
    } catch (const std::exception &error) {
        db_.reset();
        Fail(error.what(), false);
        return;
    }
    recording_ = true;
    Commit([&](Database &db) {
        write_run_start(db, run);
        write_station_state(db, {station_.name, "testing", 1, run.startedAt, {}});
    });
    if (recording_ && !note.setAsideTo.empty()) {
        // Recording works again, but the operator should know the old file
        // was set aside.
        Report(note.damage + "; it was set aside as " + note.setAsideTo + " and a new store started",
               true);
    } else if (recording_) {
        Succeeded();
    }
}

void RecordingObserver::TestStarted(int number) { currentTest_ = number; }

void RecordingObserver::TextAppended(const std::string &text, TextKind kind) {
    if (recording_)
        pendingTexts_.push_back({currentTest_, kind, text});
}

void RecordingObserver::FrameKept(const FrameRecord &frame) {
    if (recording_)
        pendingFrames_.push_back(frame);
}

void RecordingObserver::BoardIdentified(const BoardIdentity &board) {
    Commit([&](Database &db) { write_board(db, runId_, board); });
}

void RecordingObserver::TestEnded(const TestRecord &test) {
    Commit([&](Database &db) {
        WritePending();
        write_test(db, runId_, test);
        // The next test starts at once; after the last, RunEnded says idle.
        write_station_state(db, {station_.name, "testing", test.number + 1, utc_now(), {}});
    });
}

void RecordingObserver::RunEnded(RunVerdict verdict, int endedAt) {
    Commit([&](Database &db) {
        WritePending();
        const std::string now = utc_now();
        write_run_end(db, runId_, now, verdict_name(verdict), endedAt);
        write_station_state(db, {station_.name, "idle", 0, now, {}});
    });
    if (afterRun_) {
        Commit([&](Database &db) { afterRun_->RunRecorded(db, station_.name); });
        if (recording_)  // a failure stops the recording
            afterRun_->Committed();
    }
    // Once the disk has been full, the WAL is emptied after every run, so
    // that it never holds more than one run's writes.
    if (recording_ && lowOnRoom_)
        release_wal(*db_);
    recording_ = false;
}

template <typename Write> void RecordingObserver::Commit(Write write) {
    if (!recording_)
        return;
    try {
        Transaction transaction(*db_);
        write(*db_);
        transaction.Commit();
        nextSeq_ += int(pendingTexts_.size());
        pendingTexts_.clear();
        pendingFrames_.clear();
    } catch (const SqliteError &error) {
        Fail(error.what(), error.damaged(), error.full());
    } catch (const std::exception &error) {
        Fail(error.what(), false);
    }
}

// Inside Commit's transaction: the frames with one update of their day's
// node totals, then the texts.
void RecordingObserver::WritePending() {
    NodeTotals delta;
    bool rawCounted = rawCounted_, checkCounted = checkCounted_;
    for (const FrameRecord &frame : pendingFrames_) {
        write_frame(*db_, runId_, frame);
        AddFrameTotals(frame, &delta, &rawCounted, &checkCounted);
    }
    if (delta.Nodes() != 0)
        add_day_totals(*db_, day_, station_.name, delta);
    write_report(*db_, runId_, nextSeq_, pendingTexts_);
    // Only once written: a failed transaction leaves the run's counts as they were.
    rawCounted_ = rawCounted;
    checkCounted_ = checkCounted;
}

// Adds the frame to delta: a raw frame's values once per run; a flags or
// coverage frame's failed nodes (out of range, never touched) that no
// earlier frame of this run counted. Frames of another size than the
// delta's first are left out of the totals.
void RecordingObserver::AddFrameTotals(const FrameRecord &frame, NodeTotals *delta,
                                       bool *rawCounted, bool *checkCounted) {
    const size_t nodes = size_t(frame.xLines) * size_t(frame.yLines);
    const bool raw = frame.kind == "raw";
    if (nodes == 0 || frame.values.size() != nodes ||
        !(raw || frame.kind == "raw-flags" || frame.kind == "coverage"))
        return;
    if (delta->Nodes() == 0)
        *delta = NodeTotals(frame.xLines, frame.yLines);
    if (delta->xLines != frame.xLines || delta->yLines != frame.yLines)
        return;
    if (raw) {
        if (!*rawCounted)
            delta->AddRaw(frame.values);
        *rawCounted = true;
        return;
    }
    if (failedNodes_.size() != nodes)
        failedNodes_.assign(nodes, 0);
    for (size_t i = 0; i < nodes; ++i) {
        const bool failed = frame.kind == "raw-flags" ? frame.values[i] != 0 : frame.values[i] == 0;
        if (failed && !failedNodes_[i]) {
            failedNodes_[i] = 1;
            delta->failures[i] += 1;
        }
    }
    if (!*checkCounted)
        delta->checkedRuns += 1;
    *checkCounted = true;
}

void RecordingObserver::Fail(const std::string &detail, bool damaged, bool full) {
    // Closed either way: a damaged file is set aside at the next run, any
    // other store (full disk, lost folder) is opened afresh then. The failed
    // transaction has rolled back; its writes would keep the WAL at its
    // high-water mark, so it is emptied now if there is room, else at the
    // next opening.
    recording_ = false;
    damaged_ = damaged_ || damaged;
    lowOnRoom_ = lowOnRoom_ || full;
    if (db_ && !damaged)
        release_wal(*db_);
    db_.reset();
    Report(detail, false);
}

void RecordingObserver::Report(const std::string &detail, bool always) {
    ErrorCallback callback;
    // A detail that names the file already is not prefixed with it again.
    const bool named = detail.rfind(path_, 0) == 0;
    std::string message = "records could not be written: " + (named ? "" : path_ + ": ") + detail;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failing_ && !always)
            return;
        failing_ = true;
        pendingError_ = message;
        callback = callback_;
    }
    if (callback)
        callback(message);
}

void RecordingObserver::Succeeded() {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = false;
}

}  // namespace quillfen::records
