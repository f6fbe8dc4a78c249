// Yield across runs, by the one judgement of run_outcome.h. A run judged the
// board when it passed or a test found the board bad; runs that ended on an
// access error, were stopped or are incomplete are counted, each apart, but
// judge nothing: yield and first-pass yield are over judged runs only. Runs
// carrying a board label are one board's judged attempts in time order
// across the whole store (runs.attempt, set as each run ends), so a board's
// second judged run is a retest, not a first pass, even when its first run
// lies outside the selection; an unlabelled run is a board of its own.
// On the line's database a board's attempts are counted across every station
// by start time (a board that failed on one station and passed on another was
// retested), except in the figures of one station: grouped by station, or
// with a station filter, each station's runs count as that station counted
// them, the same figures as its own store gives.
// Filters that pick runs only by station and time read whole UTC days from
// the day totals (records/run_day_totals.h) and only the part days at either
// end from the runs, so a year's figures cost a few thousand rows.
#pragma once

#include "records/queries.h"
#include "records/run_day_causes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::analysis {

enum class StatsGrouping { None, Day, Station };

struct YieldCounts {
    std::string key;  // the UTC day or the station; "all" without grouping
    int64_t runs = 0;
    int64_t judged = 0;       // passes and failures
    int64_t passes = 0;       // RunCategory::Passed
    int64_t failures = 0;     // RunCategory::Failed: a test found the board bad
    int64_t errors = 0;       // RunCategory::Error: an access error, judging nothing
    int64_t stopped = 0;      // RunCategory::Stopped
    int64_t incomplete = 0;   // RunCategory::Incomplete
    int64_t firstRuns = 0;    // judged runs that were their board's first
    int64_t firstPasses = 0;  // ... and passed
    int64_t retests = 0;      // judged runs after their board's first

    double Yield() const { return judged ? double(passes) / double(judged) : 0; }
    double FirstPassYield() const {
        return firstRuns ? double(firstPasses) / double(firstRuns) : 0;
    }
    double RetestRate() const { return judged ? double(retests) / double(judged) : 0; }
};

struct RunStats {
    YieldCounts total;
    std::vector<YieldCounts> groups;  // by key; empty without grouping
    // Runs by the test they ended at: those a finding ended, those an error ended.
    std::vector<std::pair<int, int64_t>> failuresByTest;
    std::vector<std::pair<int, int64_t>> errorsByTest;
    // Advice lines of failed tests without their "->N：" numbers, most frequent first.
    std::vector<std::pair<std::string, int64_t>> failuresByAdvice;
};

RunStats run_stats(records::SqlSource &db, const records::RunFilter &filter,
                   StatsGrouping grouping);

// run_stats' counts (total and groups) alone, without the failures per test
// and per advice line: for views that show only the counts.
RunStats yield_stats(records::SqlSource &db, const records::RunFilter &filter,
                     StatsGrouping grouping);

// An advice line without its leading number, and the causes a stored
// advice text gives (records/run_day_causes.h).
using records::advice_causes;
using records::advice_without_number;

// The selected runs a finding ended whose advice gives this cause, newest
// first, at most limit (0: all): the runs failuresByAdvice counts for it.
// The cause is told apart in C++, as it is counted: no SQL both stores
// share strips a line's number.
std::vector<std::string> runs_with_cause(records::SqlSource &db, const records::RunFilter &filter,
                                         const std::string &cause, int limit);

}  // namespace quillfen::analysis
