/*
 * Collects run events into two stores and turns them into the exit status, the failure line and
 * the closing table. A run's start opens a row and empties the latest result, its tests add to
 * both, and its end stamps both with the verdict. One mutex guards the two stores, and readers get
 * copies, so formatting works without holding the lock.
 */
#include "runner/run_summary.h"

#include "sequence/run_outcome.h"

#include <cstdio>

namespace quillfen {

void RunSummary::RunStarted(const BoardIdentity &) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropping the previous run's tests here is what keeps memory small in a long series; only its
    // row remains.
    last_ = RunResult();
    rows_.emplace_back();
}

void RunSummary::TestEnded(const TestRecord &test) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a started run there is no row, and back() on an empty vector is undefined.
    if (rows_.empty())
        return;
    last_.tests.push_back(test);
    // The count is in microseconds: 2500000 adds 2.5 seconds.
    rows_.back().seconds += double(test.duration.count()) / 1e6;
}

void RunSummary::RunEnded(RunVerdict verdict, int endedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rows_.empty())
        return;
    last_.ended = rows_.back().ended = true;
    last_.verdict = rows_.back().verdict = verdict;
    last_.endedAt = rows_.back().endedAt = endedAt;
}

size_t RunSummary::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_.size();
}

RunResult RunSummary::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

std::vector<RunRow> RunSummary::Rows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

int exit_status(const RunResult &run) {
    // The verdict field has a default value, so it is consulted only once the run has ended.
    return run.ended ? exit_status(run.verdict) : EXIT_STOPPED;
}

std::string failure_line(const RunResult &run) {
    for (const TestRecord &t : run.tests) {
        const bool failed =
            t.outcome == TestOutcome::Finding || t.outcome == TestOutcome::AccessError;
        // A failed test without a context is passed over, and the search goes on to later tests.
        if (failed && !t.context.empty())
            return "test " + std::to_string(t.number) + ": " + t.context;
    }
    return "";
}

namespace {

// "the run could not be recorded", "3 of 200 runs could not be recorded".
std::string unrecorded_line(size_t unrecorded, size_t runs) {
    const std::string which =
        runs == 1 ? "the run"
                  : std::to_string(unrecorded) + " of " + std::to_string(runs) + " runs";
    return which + " could not be recorded (the reason is above)";
}

}  // namespace

std::vector<std::string> summary_lines(const RunSummary &summary, size_t unrecorded) {
    std::vector<std::string> lines;
    char line[128];
    const std::vector<RunRow> rows = summary.Rows();
    // No runs at all also takes the other branch, giving the header and "0 of 0 runs passed".
    if (rows.size() == 1) {
        lines.push_back("test  outcome       seconds");
        for (const TestRecord &t : summary.Last().tests) {
            if (t.outcome == TestOutcome::NotRun)
                std::snprintf(line, sizeof line, "%-4d  %-12s  %7s", t.number, outcome_name(t.outcome), "-");
            else
                std::snprintf(line, sizeof line, "%-4d  %-12s  %7.2f", t.number, outcome_name(t.outcome),
                              double(t.duration.count()) / 1e6);
            lines.push_back(line);
        }
    } else {
        lines.push_back("run   verdict       ended at  seconds");
        size_t passes = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const RunRow &run = rows[i];
            const char *verdict = run.ended ? verdict_name(run.verdict) : "stopped";
            // The condition adds 1 or 0; a run that never ended is no pass but still counts in the
            // total.
            passes += run.ended && run.verdict == RunVerdict::Pass;
            std::snprintf(line, sizeof line, "%-4zu  %-12s  %-8d  %7.2f", i + 1, verdict, run.endedAt,
                          run.seconds);
            lines.push_back(line);
        }
        std::snprintf(line, sizeof line, "%zu of %zu runs passed", passes, rows.size());
        lines.push_back(line);
    }
    // Said last, where a burn-in's summary is read.
    if (unrecorded != 0)
        lines.push_back(unrecorded_line(unrecorded, rows.size()));
    return lines;
}

}  // namespace quillfen
