/*
 * Counts the runs a filter selects, in total or per day or station, and ranks what made them fail.
 * run_stats drives it: yield_counts groups the runs in SQL and read_counts unpacks each row, then
 * two more queries give failures by test and by advice line. All three queries build their
 * condition from the same filter with the alias r, so they look at the same runs.
 */
#include "records/stats.h"

#include <algorithm>
#include <map>

namespace quillfen::records {
namespace {

// Reads by position, so the order here must match the SELECT in yield_counts.
YieldCounts read_counts(const SqlQuery &s) {
    YieldCounts c;
    c.key = s.Text(0);
    c.runs = s.Int(1);
    c.judged = s.Int(2);
    c.passes = s.Int(3);
    c.failures = s.Int(4);
    c.stopped = s.Int(5);
    c.incomplete = s.Int(6);
    c.firstRuns = s.Int(7);
    c.firstPasses = s.Int(8);
    c.retests = s.Int(9);
    return c;
}

// key is pasted into the SQL as an expression, so pass only fixed text, never input. A unit that
// fails with a finding on attempt 1 and passes on attempt 2 gives runs 2, judged 2, passes 1,
// failures 1, firstRuns 1, firstPasses 0 and retests 1.
std::vector<YieldCounts> yield_counts(SqlSource &db, const RunFilter &filter, const char *key) {
    const SqlCondition where = run_condition(filter, "r");
    std::unique_ptr<SqlQuery> select = db.Query(
        std::string("SELECT ") + key +
        ", COUNT(*), COUNT(*) FILTER (WHERE r.attempt IS NOT NULL), "
        "COUNT(*) FILTER (WHERE r.verdict = 'pass'), "
        "COUNT(*) FILTER (WHERE r.verdict IN ('finding', 'access-error')), "
        "COUNT(*) FILTER (WHERE r.verdict = 'stopped'), "
        "COUNT(*) FILTER (WHERE r.verdict = 'incomplete'), "
        "COUNT(*) FILTER (WHERE r.attempt = 1), "
        "COUNT(*) FILTER (WHERE r.attempt = 1 AND r.verdict = 'pass'), "
        "COUNT(*) FILTER (WHERE r.attempt > 1) FROM runs r WHERE " + where.sql +
        " GROUP BY 1 ORDER BY 1");
    bind_params(*select, where.params);
    std::vector<YieldCounts> rows;
    while (select->Step())
        rows.push_back(read_counts(*select));
    return rows;
}

}  // namespace

// Drops a leading number so that the same advice counts as one wherever it stood in a list:
// "->2.Check fuse" becomes "Check fuse". Without digits or a separator after them the line comes
// back whole, arrow included, as "12 V missing" does.
std::string advice_without_number(const std::string &line) {
    size_t i = line.rfind("->", 0) == 0 ? 2 : 0;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i == digits)
        return line;
    // Some separators take several bytes in UTF-8, so the length skipped is each one's own size.
    for (const char *separator : {"：", ":", "、", "."})
        if (line.compare(i, std::string(separator).size(), separator) == 0)
            return line.substr(i + std::string(separator).size());
    return line;
}

RunStats run_stats(SqlSource &db, const RunFilter &filter, StatsGrouping grouping) {
    RunStats stats;
    RunFilter all = filter;
    all.limit = 0;
    // The groups add up to the total: one pass over the runs either way.
    if (grouping == StatsGrouping::None) {
        std::vector<YieldCounts> total = yield_counts(db, all, "'all'");
        // GROUP BY yields no row at all when no run matches, even for a constant key.
        if (!total.empty())
            stats.total = total.front();
    } else {
        stats.groups = yield_counts(db, all, grouping == StatsGrouping::Day
                                                 ? "substr(r.started_at, 1, 10)"
                                                 : "r.station");
        // A count added to YieldCounts must be summed here too, or the grouped total would lack
        // it.
        for (const YieldCounts &g : stats.groups) {
            YieldCounts &t = stats.total;
            t.runs += g.runs;
            t.judged += g.judged;
            t.passes += g.passes;
            t.failures += g.failures;
            t.stopped += g.stopped;
            t.incomplete += g.incomplete;
            t.firstRuns += g.firstRuns;
            t.firstPasses += g.firstPasses;
            t.retests += g.retests;
        }
    }
    stats.total.key = "all";

    // A run ends at the test that failed it: failures per test come from the
    // runs alone, the advice from that one test of each run.
    const SqlCondition where = run_condition(all, "r");
    std::unique_ptr<SqlQuery> byTest = db.Query(
        "SELECT r.end_test, COUNT(*) FROM runs r WHERE r.verdict IN ('finding', 'access-error') "
        "AND " + where.sql + " GROUP BY r.end_test ORDER BY r.end_test");
    bind_params(*byTest, where.params);
    while (byTest->Step())
        stats.failuresByTest.emplace_back(int(byTest->Int(0)), byTest->Int(1));

    // CROSS JOIN keeps the runs the outer loop in SQLite.
    std::unique_ptr<SqlQuery> advice = db.Query(
        "SELECT t.advice FROM runs r CROSS JOIN tests t WHERE t.run_id = r.id AND "
        "t.number = r.end_test AND r.verdict = 'finding' AND t.outcome = 'finding' AND " +
        where.sql);
    bind_params(*advice, where.params);
    // Counts lines, not runs: a run with two different advice lines adds one to each. Access
    // errors are left out, so these counts need not add up to the failures by test.
    std::map<std::string, int64_t> counts;
    while (advice->Step()) {
        const std::string text = advice->Text(0);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = advice_without_number(text.substr(start, end - start));
            if (!line.empty())
                ++counts[line];
            start = end + 1;
        }
    }
    stats.failuresByAdvice.assign(counts.begin(), counts.end());
    // The map hands the lines over in text order and the stable sort keeps that order among equal
    // counts: A 1, B 3, C 3 becomes B, C, A.
    std::stable_sort(stats.failuresByAdvice.begin(), stats.failuresByAdvice.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return stats;
}

}  // namespace quillfen::records
