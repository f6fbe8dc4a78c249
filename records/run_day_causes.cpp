/*
 * Turns the stored advice of tests that failed a run into counts in run_day_causes.
 * failure_advice_sql selects the advice, advice_causes splits it into causes, and count_rows sums
 * them in memory before adding the sums to the table. Because counts are added, count_run_causes
 * must run once per run, after its verdict, end test and advice are written.
 * rebuild_run_day_causes clears the table before counting.
 */
#include "records/run_day_causes.h"

#include "records/verdict_sql.h"

#include <tuple>

namespace quillfen::records {
namespace {

// Each failed run's day, station and failed test, before its advice.
constexpr const char *DAY_COLUMNS = "substr(r.started_at, 1, 10), r.station, t.number, ";

struct CauseKey {
    std::string day, station;
    int64_t test;
    std::string cause;
    bool operator<(const CauseKey &o) const {
        return std::tie(day, station, test, cause) < std::tie(o.day, o.station, o.test, o.cause);
    }
};

// Expects day, station, test number and advice as columns 0 to 3. The select is read to its end
// before the first write, and summing first means one upsert per key even when many runs share a
// cause.
void count_rows(SqlSource &db, SqlQuery &select) {
    std::map<CauseKey, int64_t> counts;
    while (select.Step()) {
        std::map<std::string, int64_t> causes;
        add_causes(select.Text(3), &causes);
        for (const auto &[cause, runs] : causes)
            counts[{select.Text(0), select.Text(1), select.Int(2), cause}] += runs;
    }
    for (const auto &[key, runs] : counts) {
        std::unique_ptr<SqlQuery> upsert = db.Query(
            "INSERT INTO run_day_causes (day, station, test, cause, runs) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT (day, station, test, cause) DO UPDATE SET runs = run_day_causes.runs + "
            "excluded.runs");
        upsert->Bind(1, key.day).Bind(2, key.station).Bind(3, key.test).Bind(4, key.cause);
        upsert->Bind(5, runs);
        while (upsert->Step()) {
        }
    }
}

}  // namespace

// columns must be empty or end in a comma, since t.advice follows directly. Both arguments are
// pasted in as SQL; a ? inside where is left for the caller to bind.
std::string failure_advice_sql(const std::string &columns, const std::string &where) {
    // CROSS JOIN keeps the runs the outer loop in SQLite.
    return "SELECT " + columns +
           "t.advice FROM runs r CROSS JOIN tests t WHERE t.run_id = r.id AND "
           "t.number = r.end_test AND " +
           category_condition(RunCategory::Failed, "r.verdict") + " AND t.outcome = '" +
           outcome_name(TestOutcome::Finding) + "' AND " + where;
}

std::string advice_without_number(const std::string &line) {
    size_t i = line.rfind("->", 0) == 0 ? 2 : 0;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    // Without digits the line stays whole, so "->Check" keeps its arrow, while "->12:Check"
    // becomes "Check".
    if (i == digits)
        return line;
    for (const char *separator : {"：", ":", "、", "."})
        if (line.compare(i, std::string(separator).size(), separator) == 0)
            return line.substr(i + std::string(separator).size());
    return line;
}

std::vector<std::string> advice_causes(const std::string &advice) {
    std::vector<std::string> causes;
    size_t start = 0;
    while (start < advice.size()) {
        size_t end = advice.find('\n', start);
        if (end == std::string::npos)
            end = advice.size();
        std::string line = advice_without_number(advice.substr(start, end - start));
        // A line holding just a number, such as "2:", is empty by now and gives no cause.
        if (!line.empty())
            causes.push_back(std::move(line));
        start = end + 1;
    }
    return causes;
}

void add_causes(const std::string &advice, std::map<std::string, int64_t> *counts) {
    for (const std::string &cause : advice_causes(advice))
        ++(*counts)[cause];
}

void count_run_causes(SqlSource &db, const std::string &runId) {
    std::unique_ptr<SqlQuery> select = db.Query(failure_advice_sql(DAY_COLUMNS, "r.id = ?"));
    select->Bind(1, runId);
    count_rows(db, *select);
}

void rebuild_run_day_causes(SqlSource &db) {
    // Without this, the recount would be added on top of the old counts.
    db.Query("DELETE FROM run_day_causes")->Step();
    std::unique_ptr<SqlQuery> select = db.Query(failure_advice_sql(DAY_COLUMNS, "TRUE"));
    count_rows(db, *select);
}

}  // namespace quillfen::records
