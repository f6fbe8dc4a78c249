/*
 * Keeps running sums of measurements by day, station and name. count_measurements groups a run's
 * measurements and adds them to the stored rows or takes them off, while the two SQL builders
 * count everything from scratch; both ways must group and sum alike, or a rebuild would change the
 * totals.
 */
#include "records/measurement_day_totals.h"

#include <optional>

namespace quillfen::records {
namespace {

// Whether measurement m lies within the limits it was recorded with.
constexpr const char *INSIDE =
    "(m.low IS NULL OR m.value >= m.low) AND (m.high IS NULL OR m.value <= m.high)";

}  // namespace

// Reads the measurement rows themselves, so with sign -1 it must run while they are still stored.
void count_measurements(SqlSource &db, const std::string &runId, int test, int sign) {
    std::unique_ptr<SqlQuery> select = db.Query(
        std::string(
            "SELECT substr(r.started_at, 1, 10), r.station, m.name, COUNT(*), SUM(m.value), "
            "SUM(m.value * m.value), COUNT(*) FILTER (WHERE ") +
        INSIDE +
        "), MIN(m.low), MAX(m.high) FROM runs r CROSS JOIN measurements m WHERE r.id = ? AND "
        "m.run_id = r.id" +
        (test != 0 ? " AND m.test = ?" : "") + " GROUP BY 1, 2, 3");
    // The second placeholder exists only when a single test is asked for, so it is bound under the
    // same condition.
    select->Bind(1, runId);
    if (test != 0)
        select->Bind(2, test);
    struct Sums {
        std::string day, station, name;
        int64_t values, inside;
        double sum, squares;
        std::optional<double> low, high;
    };
    std::vector<Sums> rows;
    // The sums are read out of column order to suit the fields of Sums. All groups are collected
    // first, so that the query is closed before the writes begin.
    while (select->Step())
        rows.push_back({select->Text(0), select->Text(1), select->Text(2), select->Int(3),
                        select->Int(6), select->Real(4), select->Real(5), select->OptReal(7),
                        select->OptReal(8)});
    select.reset();
    for (const Sums &s : rows) {
        // On a conflict the signed sums are added to the row: values 2 and 3 add 2 to runs, 5 to
        // value_sum and 13 to value_sum_sq. low and high are not in the update, so an existing row
        // keeps its own.
        std::unique_ptr<SqlQuery> upsert = db.Query(
            "INSERT INTO measurement_day_totals (day, station, name, runs, value_sum, "
            "value_sum_sq, "
            "inside, low, high) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (day, station, "
            "name) "
            "DO UPDATE SET runs = measurement_day_totals.runs + excluded.runs, "
            "value_sum = measurement_day_totals.value_sum + excluded.value_sum, "
            "value_sum_sq = measurement_day_totals.value_sum_sq + excluded.value_sum_sq, "
            "inside = measurement_day_totals.inside + excluded.inside");
        upsert->Bind(1, s.day).Bind(2, s.station).Bind(3, s.name).Bind(4, sign * s.values);
        upsert->Bind(5, sign * s.sum).Bind(6, sign * s.squares).Bind(7, sign * s.inside);
        upsert->Bind(8, s.low).Bind(9, s.high);
        while (upsert->Step()) {
        }
    }
}

std::string measurement_day_totals_from_runs_sql() {
    return std::string(
               "SELECT substr(r.started_at, 1, 10), r.station, m.name, COUNT(*), "
               "SUM(m.value), SUM(m.value * m.value), COUNT(*) FILTER (WHERE ") +
           INSIDE +
           "), MIN(m.low), MAX(m.high) FROM runs r CROSS JOIN measurements m "
           "WHERE m.run_id = r.id GROUP BY 1, 2, 3";
}

// The statements must run in this order, as the insert has no conflict clause and relies on an
// empty table.
std::vector<std::string> rebuild_measurement_day_totals_sql() {
    return {
        "DELETE FROM measurement_day_totals",
        "INSERT INTO measurement_day_totals (day, station, name, runs, value_sum, value_sum_sq, "
        "inside, low, high) " +
            measurement_day_totals_from_runs_sql()};
}

}  // namespace quillfen::records
