#include "records/migrations.h"

#include "records/run_day_totals.h"
#include "records/verdict_sql.h"

#include <stdexcept>
#include <utility>

namespace quillfen::records {
namespace {

constexpr int OUTCOME_COLUMNS_VERSION = 4;
constexpr int RUN_DAY_TOTALS_VERSION = 7;

std::string finding_sql() {
    return std::string("outcome = '") + outcome_name(TestOutcome::Finding) + "'";
}

// The version-4 values of a tests row written before it (the 255 of a
// mismatch, the flags of test 6, in result_code).
std::string range_flags_sql() {
    return "CASE WHEN number = 6 AND " + finding_sql() + " THEN result_code ELSE 0 END";
}
std::string mismatch_sql() {
    return "CASE WHEN number IN (2, 3) AND " + finding_sql() +
           " AND result_code = 255 THEN 1 ELSE 0 END";
}
std::string result_code_sql() {
    return "CASE WHEN " + finding_sql() +
           " AND (number = 6 OR (number IN (2, 3) AND result_code = 255)) THEN 0 ELSE result_code "
           "END";
}

// A run's attempt counted over its board's earlier judged runs in `table`
// (a board is its label); `row` names the run's own row. Each station counts
// its own: with sameStation, only the runs of the row's station count.
std::string attempt_sql(const std::string &table, const std::string &row,
                        bool sameStation = false) {
    const std::string judged = judged_verdicts_sql();
    return "CASE WHEN " + row + ".verdict NOT IN " + judged + " THEN NULL WHEN " + row +
           ".label IS NULL THEN 1 ELSE 1 + (SELECT COUNT(*) FROM " + table +
           " e WHERE e.label = " + row + ".label AND e.started_at < " + row +
           ".started_at AND e.verdict IN " + judged +
           (sameStation ? " AND e.station = " + row + ".station" : "") + ") END";
}

const Table &table_named(const char *name) {
    for (const Table &table : schema_tables())
        if (table.name == std::string(name))
            return table;
    throw std::logic_error(std::string("no table ") + name);
}

// "SELECT <every current column> FROM main.<table> <alias>", each column its
// stored value unless replaced.
std::string select_as_current(const char *name, const char *alias,
                              const std::vector<std::pair<std::string, std::string>> &replaced) {
    std::string columns;
    for (const Column &column : table_named(name).columns) {
        std::string value = std::string(alias) + "." + column.name;
        for (const auto &[replacedName, expression] : replaced)
            if (replacedName == column.name)
                value = expression;
        columns += (columns.empty() ? "" : ", ") + value + " AS " + column.name;
    }
    return "SELECT " + columns + " FROM main." + name + " " + alias;
}

}  // namespace

std::vector<std::string> rewrite_sql(int version, Dialect dialect) {
    if (version == RUN_DAY_TOTALS_VERSION)
        return rebuild_run_day_totals_sql(dialect);
    if (version != OUTCOME_COLUMNS_VERSION)
        return {};
    std::vector<std::string> statements = {
        // One statement: every expression reads the row as it was.
        "UPDATE tests SET range_flags = " + range_flags_sql() + ", mismatch = " + mismatch_sql() +
            ", result_code = " + result_code_sql(),
    };
    if (dialect == Dialect::Sqlite) {
        // Later attempts of a board whose earlier run ended on an access
        // error move down by one.
        statements.push_back("UPDATE runs SET attempt = " + attempt_sql("runs", "runs") +
                             " WHERE attempt IS NOT NULL");
    } else {
        // Each station's own count first: the line's across stations, and
        // the station counts that differ from it, are made from these.
        statements.push_back("DELETE FROM station_attempts");
        statements.push_back("UPDATE runs r SET attempt = " + attempt_sql("runs", "r", true) +
                             " WHERE r.attempt IS NOT NULL");
    }
    return statements;
}

void read_as_current(Database &db, int version) {
    if (version < RUN_DAY_TOTALS_VERSION)
        db.Exec("CREATE TEMP VIEW run_day_totals (" + run_day_totals_columns() + ") AS " +
                run_day_totals_from_runs_sql(Dialect::Sqlite));
    if (version >= OUTCOME_COLUMNS_VERSION)
        return;
    db.Exec("CREATE TEMP VIEW tests AS " + select_as_current("tests", "t",
                                                             {{"range_flags", range_flags_sql()},
                                                              {"mismatch", mismatch_sql()},
                                                              {"result_code", result_code_sql()},
                                                              {"context", "NULL"}}));
    db.Exec("CREATE TEMP VIEW runs AS " +
            select_as_current("runs", "r", {{"attempt", attempt_sql("main.runs", "r")}}));
}

}  // namespace quillfen::records
