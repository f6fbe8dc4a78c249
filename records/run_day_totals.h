// Per UTC day (by run start) and station, the runs counted the way the
// statistics count them (analysis/stats.h): each category, and the first
// runs, first passes and retests by the store's attempt (on the line: across
// every station) and by the station's own. Kept as runs are written, so that
// the figures of whole days (a line's overview, a year of yield) read a few
// rows per day and station however many runs they hold.
//
// Every change is added to a row, never written over it: two line uploads
// that change one station's day at once (a board retested across stations)
// both land.
#pragma once

#include "records/sql_source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::records {

// The count columns of one group of runs `r`, in RunDayCounts' order: runs,
// each category, then first runs, first passes and retests by the attempt
// expression, then by stationAttempt. The statistics count with the same.
std::string run_count_columns_sql(const std::string &attempt, const std::string &stationAttempt);

// One row's counts, or what a change adds to them (negative to take away).
struct RunDayCounts {
    int64_t runs = 0, passes = 0, failures = 0, errors = 0, stopped = 0, incomplete = 0;
    int64_t firstRuns = 0, firstPasses = 0, retests = 0;  // by the store's attempt
    int64_t stationFirstRuns = 0, stationFirstPasses = 0, stationRetests = 0;  // by the station's
};

// What one run adds: itself in its verdict's category, and a first run or a
// retest by each attempt (none for a run that judged nothing).
RunDayCounts run_counts(const std::string &verdict, std::optional<int64_t> attempt,
                        std::optional<int64_t> stationAttempt);
// What a run whose store attempt changed from `was` to `now` adds.
RunDayCounts attempt_change(const std::string &verdict, std::optional<int64_t> was,
                            std::optional<int64_t> now);
RunDayCounts operator+(const RunDayCounts &a, const RunDayCounts &b);
RunDayCounts operator-(const RunDayCounts &a, const RunDayCounts &b);

// Adds counts to the row of day ("YYYY-MM-DD") and station.
void add_run_day_counts(SqlSource &db, const std::string &day, const std::string &station,
                        const RunDayCounts &counts);

// The station's store as a run starts and as it ends (after its end is
// written: verdict and attempt read back; its causes counted too).
void count_run_start(SqlSource &db, const std::string &station, const std::string &startedAt);
void count_run_end(SqlSource &db, const std::string &runId);

// Every row counted afresh from the runs, for a store that had runs before
// the table (or whose attempts a migration counted anew).
void rebuild_run_day_totals(SqlSource &db);
std::vector<std::string> rebuild_run_day_totals_sql(Dialect dialect);

// The rows as counted from the runs: day, station, then the counts in
// RunDayCounts' order. What a reader shows for a store from before the
// table, and what the tests compare the kept rows with.
std::string run_day_totals_from_runs_sql(Dialect dialect);
// "day, station, runs, ...": the table's columns in that order.
std::string run_day_totals_columns();

}  // namespace quillfen::records
