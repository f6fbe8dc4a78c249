#include "records/run_day_causes.h"

#include "records/verdict_sql.h"

#include <tuple>

namespace quillfen::records {
namespace {

// The advice of the tests that failed runs, with each run's day and station
// and the test; `where` narrows the runs (alias r).
std::string failed_advice_sql(const std::string &where) {
    return "SELECT substr(r.started_at, 1, 10), r.station, t.number, t.advice FROM runs r "
           "CROSS JOIN tests t WHERE t.run_id = r.id AND t.number = r.end_test AND " +
           category_condition(RunCategory::Failed, "r.verdict") + " AND t.outcome = '" +
           outcome_name(TestOutcome::Finding) + "' AND " + where;
}

struct CauseKey {
    std::string day, station;
    int64_t test;
    std::string cause;
    bool operator<(const CauseKey &o) const {
        return std::tie(day, station, test, cause) < std::tie(o.day, o.station, o.test, o.cause);
    }
};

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

std::string advice_without_number(const std::string &line) {
    size_t i = line.rfind("->", 0) == 0 ? 2 : 0;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i == digits)
        return line;
    for (const char *separator : {"：", ":", "、", "."})
        if (line.compare(i, std::string(separator).size(), separator) == 0)
            return line.substr(i + std::string(separator).size());
    return line;
}

void add_causes(const std::string &advice, std::map<std::string, int64_t> *counts) {
    size_t start = 0;
    while (start < advice.size()) {
        size_t end = advice.find('\n', start);
        if (end == std::string::npos)
            end = advice.size();
        const std::string line = advice_without_number(advice.substr(start, end - start));
        if (!line.empty())
            ++(*counts)[line];
        start = end + 1;
    }
}

void count_run_causes(SqlSource &db, const std::string &runId) {
    std::unique_ptr<SqlQuery> select = db.Query(failed_advice_sql("r.id = ?"));
    select->Bind(1, runId);
    count_rows(db, *select);
}

void rebuild_run_day_causes(SqlSource &db) {
    db.Query("DELETE FROM run_day_causes")->Step();
    std::unique_ptr<SqlQuery> select = db.Query(failed_advice_sql("TRUE"));
    count_rows(db, *select);
}

}  // namespace quillfen::records
