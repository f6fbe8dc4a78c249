#include "analysis/stats.h"

#include "analysis/day_span.h"
#include "records/run_day_causes.h"
#include "records/run_day_totals.h"
#include "records/verdict_sql.h"

#include <algorithm>
#include <map>

namespace quillfen::analysis {
namespace {

// A run's attempt as its store counted it (on the line: across every
// station) or as its station counted it (the line keeps a station's own
// count where it differs in station_attempts; a station's store holds one
// station's runs).
constexpr const char *STORE_ATTEMPT = "r.attempt";
constexpr const char *STATION_ATTEMPT = "COALESCE(sa.attempt, r.attempt)";

// The counts of one row from column on: runs, each category, then first
// runs, first passes and retests by the group's attempt and by the total's.
std::pair<YieldCounts, YieldCounts> read_counts(const records::SqlQuery &select, int column) {
    YieldCounts c;
    c.runs = select.Int(column);
    c.passes = select.Int(column + 1);
    c.failures = select.Int(column + 2);
    c.errors = select.Int(column + 3);
    c.stopped = select.Int(column + 4);
    c.incomplete = select.Int(column + 5);
    c.judged = c.passes + c.failures;
    YieldCounts total = c;
    for (auto [counts, at] : {std::make_pair(&c, column + 6), std::make_pair(&total, column + 9)}) {
        counts->firstRuns = select.Int(at);
        counts->firstPasses = select.Int(at + 1);
        counts->retests = select.Int(at + 2);
    }
    return {c, total};
}

// Per key: the counts with first runs, first passes and retests by
// groupAttempt, and the same by totalAttempt (for the total of the groups).
using CountsByKey = std::map<std::string, std::pair<YieldCounts, YieldCounts>>;

void add_to(YieldCounts &t, const YieldCounts &g);

void add_row(CountsByKey &rows, const records::SqlQuery &select) {
    auto [group, total] = read_counts(select, 1);
    auto &row = rows[select.Text(0)];
    add_to(row.first, group);
    add_to(row.second, total);
    row.first.key = select.Text(0);
}

// Counted from the runs the filter selects.
void count_runs(records::SqlSource &db, const records::RunFilter &filter, const char *key,
                const char *groupAttempt, const char *totalAttempt, CountsByKey &rows) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    const bool stationCounts = std::string(groupAttempt) == STATION_ATTEMPT ||
                               std::string(totalAttempt) == STATION_ATTEMPT;
    std::unique_ptr<records::SqlQuery> select =
        db.Query(std::string("SELECT ") + key + ", " +
                 records::run_count_columns_sql(groupAttempt, totalAttempt) + " FROM runs r" +
                 (stationCounts ? " LEFT JOIN station_attempts sa ON sa.run_id = r.id" : "") +
                 " WHERE " + where.sql + " GROUP BY 1");
    records::bind_params(*select, where.params);
    while (select->Step())
        add_row(rows, *select);
}

// Added up from the day totals of the span's whole days and station.
void count_days(records::SqlSource &db, const DaySpan &span, const std::string &station,
                const char *key, bool groupByStation, bool totalByStation, CountsByKey &rows) {
    // PostgreSQL's SUM of a BIGINT is a NUMERIC; the counts are read as integers.
    auto sum = [](const char *column) { return std::string(", CAST(SUM(") + column + ") AS BIGINT)"; };
    auto firsts = [&](bool byStation) {
        return byStation ? sum("station_first_runs") + sum("station_first_passes") + sum("station_retests")
                         : sum("first_runs") + sum("first_passes") + sum("retests");
    };
    const DayCondition where = day_condition(span.fromDay, span.toDay, station);
    std::unique_ptr<records::SqlQuery> select = db.Query(
        std::string("SELECT ") + key + sum("runs") + sum("passes") + sum("failures") + sum("errors") +
        sum("stopped") + sum("incomplete") + firsts(groupByStation) + firsts(totalByStation) +
        " FROM run_day_totals r WHERE " + where.sql + " GROUP BY 1");
    where.Bind(*select);
    while (select->Step())
        add_row(rows, *select);
}

// Rows per key in key order.
std::vector<std::pair<YieldCounts, YieldCounts>> yield_counts(records::SqlSource &db,
                                                              const records::RunFilter &filter,
                                                              StatsGrouping grouping,
                                                              const char *groupAttempt,
                                                              const char *totalAttempt) {
    // The group of a run, and of a day's totals.
    const char *key = grouping == StatsGrouping::None  ? "'all'"
                      : grouping == StatsGrouping::Day ? "substr(r.started_at, 1, 10)"
                                                       : "r.station";
    const char *dayKey = grouping == StatsGrouping::None  ? "'all'"
                         : grouping == StatsGrouping::Day ? "r.day"
                                                          : "r.station";
    CountsByKey rows;
    const DaySpan span = day_span(filter);
    if (span.usable) {
        // Whole days from their totals, the partial days at either end from their runs.
        count_days(db, span, filter.station, dayKey, std::string(groupAttempt) == STATION_ATTEMPT,
                   std::string(totalAttempt) == STATION_ATTEMPT, rows);
        if (span.hasHead)
            count_runs(db, span.head, key, groupAttempt, totalAttempt, rows);
        if (span.hasTail)
            count_runs(db, span.tail, key, groupAttempt, totalAttempt, rows);
    } else {
        count_runs(db, filter, key, groupAttempt, totalAttempt, rows);
    }
    std::vector<std::pair<YieldCounts, YieldCounts>> ordered;
    for (auto &[key, row] : rows)
        ordered.push_back(std::move(row));
    return ordered;
}

void add_to(YieldCounts &t, const YieldCounts &g) {
    t.runs += g.runs;
    t.judged += g.judged;
    t.passes += g.passes;
    t.failures += g.failures;
    t.errors += g.errors;
    t.stopped += g.stopped;
    t.incomplete += g.incomplete;
    t.firstRuns += g.firstRuns;
    t.firstPasses += g.firstPasses;
    t.retests += g.retests;
}

// The advice of the test that failed each selected run a finding ended:
// `columns` before it, in `order`.
std::unique_ptr<records::SqlQuery> failure_advice(records::SqlSource &db, const records::RunFilter &filter,
                                                  const std::string &columns, const std::string &order) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    std::unique_ptr<records::SqlQuery> advice =
        db.Query(records::failure_advice_sql(columns, where.sql) + order);
    records::bind_params(*advice, where.params);
    return advice;
}

}  // namespace

std::vector<std::string> runs_with_cause(records::SqlSource &db, const records::RunFilter &filter,
                                         const std::string &cause, int limit) {
    records::RunFilter all = filter;
    all.limit = 0;
    // Newest first, read only as far as the runs wanted.
    std::unique_ptr<records::SqlQuery> advice =
        failure_advice(db, all, "r.id, ", " ORDER BY r.started_at DESC, r.id DESC");
    std::vector<std::string> ids;
    while ((limit <= 0 || int(ids.size()) < limit) && advice->Step()) {
        const std::vector<std::string> causes = records::advice_causes(advice->Text(1));
        if (std::find(causes.begin(), causes.end(), cause) != causes.end())
            ids.push_back(advice->Text(0));
    }
    return ids;
}

RunStats yield_stats(records::SqlSource &db, const records::RunFilter &filter,
                     StatsGrouping grouping) {
    RunStats stats;
    records::RunFilter all = filter;
    all.limit = 0;
    // Figures of one station (grouped by station, or of one station) count
    // its attempts at that station; the line's others count across the line.
    const bool onLine = db.dialect() == records::Dialect::Postgres;
    const bool oneStation = onLine && !all.station.empty();
    const char *groupAttempt = onLine && (oneStation || grouping == StatsGrouping::Station)
                                   ? STATION_ATTEMPT
                                   : STORE_ATTEMPT;
    const char *totalAttempt = oneStation ? STATION_ATTEMPT : STORE_ATTEMPT;
    // The groups add up to the total: one pass over the runs either way.
    for (auto &[group, total] : yield_counts(db, all, grouping, groupAttempt, totalAttempt)) {
        add_to(stats.total, total);
        if (grouping != StatsGrouping::None)
            stats.groups.push_back(std::move(group));
    }
    stats.total.key = "all";
    return stats;
}

RunStats run_stats(records::SqlSource &db, const records::RunFilter &filter,
                   StatsGrouping grouping) {
    RunStats stats = yield_stats(db, filter, grouping);
    records::RunFilter all = filter;
    all.limit = 0;

    // A run ends at the test that failed it: failures and errors per test
    // come from the runs alone, the advice from that one test of each run.
    const records::SqlCondition where = records::run_condition(all, "r");
    auto byTest = [&](RunCategory category, std::vector<std::pair<int, int64_t>> *counts) {
        std::unique_ptr<records::SqlQuery> select =
            db.Query("SELECT r.end_test, COUNT(*) FROM runs r WHERE " +
                     records::category_condition(category, "r.verdict") + " AND " + where.sql +
                     " GROUP BY r.end_test ORDER BY r.end_test");
        records::bind_params(*select, where.params);
        while (select->Step())
            counts->emplace_back(int(select->Int(0)), select->Int(1));
    };
    byTest(RunCategory::Failed, &stats.failuresByTest);
    byTest(RunCategory::Error, &stats.errorsByTest);

    // The causes: whole days from their day causes, the rest from the
    // advice of each failed run's failing test.
    std::map<std::string, int64_t> counts;
    auto fromRuns = [&](const records::RunFilter &part) {
        std::unique_ptr<records::SqlQuery> advice = failure_advice(db, part, "", "");
        while (advice->Step())
            records::add_causes(advice->Text(0), &counts);
    };
    const DaySpan span = day_span(all);
    if (span.usable) {
        const DayCondition where = day_condition(span.fromDay, span.toDay, all.station);
        std::unique_ptr<records::SqlQuery> days = db.Query(
            "SELECT cause, CAST(SUM(runs) AS BIGINT) FROM run_day_causes WHERE " + where.sql +
            " GROUP BY cause");
        where.Bind(*days);
        while (days->Step())
            counts[days->Text(0)] += days->Int(1);
        if (span.hasHead)
            fromRuns(span.head);
        if (span.hasTail)
            fromRuns(span.tail);
    } else {
        fromRuns(all);
    }
    stats.failuresByAdvice.assign(counts.begin(), counts.end());
    std::stable_sort(stats.failuresByAdvice.begin(), stats.failuresByAdvice.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return stats;
}

}  // namespace quillfen::analysis
