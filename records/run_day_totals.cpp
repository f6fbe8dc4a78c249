/*
 * Keeps twelve counts per day and station in run_day_totals by adding changes to them. A starting
 * run is added as incomplete; when it ends, the difference between its final counts and that first
 * entry is added, which moves it to its verdict's category without counting it twice. The same
 * counts can be made in SQL from the runs table to rebuild the rows. Values are matched to columns
 * by position, so COUNT_COLUMNS, fields and run_count_columns_sql must keep one order.
 */
#include "records/run_day_totals.h"

#include "records/run_day_causes.h"
#include "records/verdict_sql.h"

#include <array>
#include <functional>

namespace quillfen::records {
namespace {

// The table's count columns in RunDayCounts' order.
constexpr std::array<const char *, 12> COUNT_COLUMNS = {"runs",
                                                        "passes",
                                                        "failures",
                                                        "errors",
                                                        "stopped",
                                                        "incomplete",
                                                        "first_runs",
                                                        "first_passes",
                                                        "retests",
                                                        "station_first_runs",
                                                        "station_first_passes",
                                                        "station_retests"};

// Gives the counts as pointers into c, so they can be looped over in column order. The pointers
// are valid only while c lives, and callers holding a const RunDayCounts must pass a copy.
std::array<int64_t *, 12> fields(RunDayCounts &c) {
    return {&c.runs,    &c.passes,           &c.failures,           &c.errors,
            &c.stopped, &c.incomplete,       &c.firstRuns,          &c.firstPasses,
            &c.retests, &c.stationFirstRuns, &c.stationFirstPasses, &c.stationRetests};
}

// First run, first pass and retest by one attempt (only judged runs have one).
void count_attempt(bool passed, std::optional<int64_t> attempt, int64_t *firstRuns,
                   int64_t *firstPasses, int64_t *retests) {
    // The outputs are left untouched here and for an attempt below 1; they rely on the caller's
    // zeros.
    if (!attempt)
        return;
    if (*attempt == 1) {
        *firstRuns = 1;
        *firstPasses = passed ? 1 : 0;
    } else if (*attempt > 1) {
        *retests = 1;
    }
}

}  // namespace

// Both arguments are SQL expressions pasted into the conditions. A NULL attempt satisfies neither
// "= 1" nor "> 1", so such a run is left out of firsts and retests, just as count_attempt does
// with an empty attempt.
std::string run_count_columns_sql(const std::string &attempt, const std::string &stationAttempt) {
    auto in = [](RunCategory category) {
        return "COUNT(*) FILTER (WHERE " + category_condition(category, "r.verdict") + "), ";
    };
    auto firsts = [](const std::string &a) {
        return "COUNT(*) FILTER (WHERE " + a + " = 1), COUNT(*) FILTER (WHERE " + a + " = 1 AND " +
               category_condition(RunCategory::Passed, "r.verdict") + "), COUNT(*) FILTER (WHERE " +
               a + " > 1)";
    };
    return "COUNT(*), " + in(RunCategory::Passed) + in(RunCategory::Failed) +
           in(RunCategory::Error) + in(RunCategory::Stopped) + in(RunCategory::Incomplete) +
           firsts(attempt) + ", " + firsts(stationAttempt);
}

// The two attempts are judged separately. A passed run with attempt 2 and stationAttempt 1 gives
// runs, passes, retests, stationFirstRuns and stationFirstPasses of 1, and 0 elsewhere.
RunDayCounts run_counts(const std::string &verdict, std::optional<int64_t> attempt,
                        std::optional<int64_t> stationAttempt) {
    RunDayCounts c;
    c.runs = 1;
    const RunCategory category = run_category(verdict);
    switch (category) {
    case RunCategory::Passed: c.passes = 1; break;
    case RunCategory::Failed: c.failures = 1; break;
    case RunCategory::Error: c.errors = 1; break;
    case RunCategory::Stopped: c.stopped = 1; break;
    case RunCategory::Incomplete: c.incomplete = 1; break;
    }
    const bool passed = category == RunCategory::Passed;
    count_attempt(passed, attempt, &c.firstRuns, &c.firstPasses, &c.retests);
    count_attempt(passed, stationAttempt, &c.stationFirstRuns, &c.stationFirstPasses,
                  &c.stationRetests);
    return c;
}

// The run itself and its category stay as counted, so just the three store attempt fields can
// differ from 0. For a passed run going from attempt 1 to 2 the change is firstRuns -1,
// firstPasses -1 and retests +1; going from 2 to 3 changes nothing.
RunDayCounts attempt_change(const std::string &verdict, std::optional<int64_t> was,
                            std::optional<int64_t> now) {
    const bool passed = run_category(verdict) == RunCategory::Passed;
    RunDayCounts before, after;
    count_attempt(passed, was, &before.firstRuns, &before.firstPasses, &before.retests);
    count_attempt(passed, now, &after.firstRuns, &after.firstPasses, &after.retests);
    return after - before;
}

namespace {

template <typename Op>
RunDayCounts combine(const RunDayCounts &a, const RunDayCounts &b, Op op) {
    // Both are copies because fields needs something it can write to; the loop writes into result
    // through its pointers.
    RunDayCounts result = a, other = b;
    const auto into = fields(result), from = fields(other);
    for (size_t i = 0; i < into.size(); ++i)
        *into[i] = op(*into[i], *from[i]);
    return result;
}

}  // namespace

RunDayCounts operator+(const RunDayCounts &a, const RunDayCounts &b) {
    return combine(a, b, std::plus<int64_t>());
}

RunDayCounts operator-(const RunDayCounts &a, const RunDayCounts &b) {
    return combine(a, b, std::minus<int64_t>());
}

void add_run_day_counts(SqlSource &db, const std::string &day, const std::string &station,
                        const RunDayCounts &counts) {
    // Built once, as the columns never change. On a conflict each sum reads like "runs =
    // run_day_totals.runs + excluded.runs", where excluded is the row that could not be inserted.
    // A day and station without a row yet gets the counts as they are.
    static const std::string sql = [] {
        std::string columns = "day, station", values = "?, ?", sums;
        for (const char *column : COUNT_COLUMNS) {
            columns += std::string(", ") + column;
            values += ", ?";
            sums += std::string(sums.empty() ? "" : ", ") + column + " = run_day_totals." + column +
                    " + excluded." + column;
        }
        return "INSERT INTO run_day_totals (" + columns + ") VALUES (" + values +
               ") ON CONFLICT (day, station) DO UPDATE SET " + sums;
    }();
    RunDayCounts added = counts;
    std::unique_ptr<SqlQuery> upsert = db.Query(sql);
    upsert->Bind(1, day).Bind(2, station);
    // Parameters 1 and 2 are the key, so the counts take 3 to 14.
    int index = 3;
    for (const int64_t *value : fields(added))
        upsert->Bind(index++, *value);
    while (upsert->Step()) {
    }
}

// A run that never reaches count_run_end stays counted as incomplete.
void count_run_start(SqlSource &db, const std::string &station, const std::string &startedAt) {
    add_run_day_counts(db, startedAt.substr(0, 10), station,
                       run_counts(VERDICT_INCOMPLETE, std::nullopt, std::nullopt));
}

// Must be called once per run, after count_run_start, since each call takes one incomplete away
// again. For a run that passed at attempt 1 the change is runs 0, incomplete -1, passes +1, and +1
// for the first runs and first passes of both kinds. An unknown id changes nothing.
void count_run_end(SqlSource &db, const std::string &runId) {
    std::unique_ptr<SqlQuery> run =
        db.Query("SELECT station, started_at, verdict, attempt FROM runs WHERE id = ?");
    run->Bind(1, runId);
    if (!run->Step())
        return;
    const std::string station = run->Text(0), day = run->Text(1).substr(0, 10);
    const std::optional<int64_t> attempt =
        run->IsNull(3) ? std::nullopt : std::optional<int64_t>(run->Int(3));
    // A station's store counts its own runs: both attempts are the one it keeps.
    const RunDayCounts ended = run_counts(run->Text(2), attempt, attempt) -
                               run_counts(VERDICT_INCOMPLETE, std::nullopt, std::nullopt);
    // Ends the read before the writes below; what they need has been copied out of the row by now.
    run.reset();
    add_run_day_counts(db, day, station, ended);
    count_run_causes(db, runId);
}

// The left join keeps runs that have no row in station_attempts, and COALESCE then falls back to
// the run's own attempt. It relies on at most one such row per run, as a second would count the
// run twice. GROUP BY 1, 2 means the day and station columns.
std::string run_day_totals_from_runs_sql(Dialect dialect) {
    // The line keeps a station's own count where it differs from the line's.
    const bool line = dialect == Dialect::Postgres;
    return "SELECT substr(r.started_at, 1, 10), r.station, " +
           run_count_columns_sql("r.attempt",
                                 line ? "COALESCE(sa.attempt, r.attempt)" : "r.attempt") +
           " FROM runs r" + (line ? " LEFT JOIN station_attempts sa ON sa.run_id = r.id" : "") +
           " GROUP BY 1, 2";
}

std::string run_day_totals_columns() {
    std::string columns = "day, station";
    for (const char *column : COUNT_COLUMNS)
        columns += std::string(", ") + column;
    return columns;
}

// The order matters: the insert has no conflict clause, so it needs the table emptied first.
std::vector<std::string> rebuild_run_day_totals_sql(Dialect dialect) {
    return {"DELETE FROM run_day_totals", "INSERT INTO run_day_totals (" +
                                              run_day_totals_columns() + ") " +
                                              run_day_totals_from_runs_sql(dialect)};
}

void rebuild_run_day_totals(SqlSource &db) {
    for (const std::string &sql : rebuild_run_day_totals_sql(db.dialect())) {
        std::unique_ptr<SqlQuery> statement = db.Query(sql);
        while (statement->Step()) {
        }
    }
}

}  // namespace quillfen::records
