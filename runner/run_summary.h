// What the runner keeps of each run for its summary table and exit status.
#pragma once

#include "sequence/run_observer.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillfen {

struct RunResult {
    std::vector<TestRecord> tests;
    bool ended = false;
    RunVerdict verdict = RunVerdict::Stopped;
    int endedAt = 0;
};

class RunSummary : public RunObserver {
public:
    void RunStarted(const BoardIdentity &) override;
    void TestEnded(const TestRecord &test) override;
    void RunEnded(RunVerdict verdict, int endedAt) override;

    std::vector<RunResult> Runs() const;

private:
    mutable std::mutex mutex_;
    std::vector<RunResult> runs_;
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
std::vector<std::string> summary_lines(const std::vector<RunResult> &runs, size_t unrecorded = 0);

}  // namespace quillfen
