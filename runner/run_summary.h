// What the runner keeps of each run for its summary table and exit status.
#pragma once

#include "sequence/run_observer.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillfen {

// The latest run whole: its tests make the table of a single run.
struct RunResult {
    std::vector<TestRecord> tests;
    bool ended = false;
    RunVerdict verdict = RunVerdict::Stopped;
    int endedAt = 0;
};

// One run as the table after several runs shows it: all that is kept of a
// run once the next one starts, so that a long burn-in keeps 24 bytes a run.
struct RunRow {
    double seconds = 0;  // the tests' durations added up
    RunVerdict verdict = RunVerdict::Stopped;
    int endedAt = 0;
    bool ended = false;
};

class RunSummary : public RunObserver {
public:
    void RunStarted(const BoardIdentity &) override;
    void TestEnded(const TestRecord &test) override;
    void RunEnded(RunVerdict verdict, int endedAt) override;

    // How many runs started.
    size_t Count() const;
    // The latest run; an empty one (stopped, never ended) before the first.
    RunResult Last() const;
    // Every run's row, oldest first.
    std::vector<RunRow> Rows() const;

private:
    mutable std::mutex mutex_;
    RunResult last_;
    std::vector<RunRow> rows_;
};

// The exit status of one run (run_outcome.h); a run that never ended counts
// as stopped.
int exit_status(const RunResult &run);

// The line said after a failed run's report: the failed test and what it was
// doing ("test 6: reading diagnostic page 3 of the reference frame: no answer
// within 2000 ms"); "" when no test failed with such a context.
std::string failure_line(const RunResult &run);

// The table printed after the runs: one row per test of a single run, or
// one row per run with its verdict after several; then, when some of them
// could not be recorded (unrecorded), how many.
std::vector<std::string> summary_lines(const RunSummary &summary, size_t unrecorded = 0);

}  // namespace quillfen
