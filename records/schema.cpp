#include "records/schema.h"

#include "records/migrations.h"

namespace quillfen::records {
namespace {

constexpr ColumnType TEXT = ColumnType::Text;
constexpr ColumnType INT = ColumnType::Integer;
constexpr ColumnType BIGINT = ColumnType::BigInt;
constexpr ColumnType REAL = ColumnType::Real;
constexpr ColumnType BYTES = ColumnType::Bytes;
constexpr bool NN = true;  // NOT NULL
constexpr bool OPT = false;
constexpr Side BOTH = Side::Both;
constexpr Side EACH_OWN = Side::EachOwn;

const char *type_sql(ColumnType type, Dialect dialect) {
    const bool pg = dialect == Dialect::Postgres;
    switch (type) {
    case ColumnType::Text: return "TEXT";
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::BigInt: return pg ? "BIGINT" : "INTEGER";
    case ColumnType::Real: return pg ? "DOUBLE PRECISION" : "REAL";
    case ColumnType::Bytes: return pg ? "BYTEA" : "BLOB";
    }
    return "TEXT";
}

}  // namespace

const std::vector<Table> &schema_tables() {
    static const std::vector<Table> tables = {
        // One row per run, written when it starts; verdict "incomplete" until
        // it ends. end_test: the last test that ran. attempt, set when a run
        // ends having judged the board (pass or finding, run_outcome.h): its
        // place among its board's judged runs in the store, by start time (1:
        // the first; on the line, across every station); a board is its
        // label, an unlabelled run a board of its own.
        {"runs",
         {{"id", TEXT, NN},
          {"station", TEXT, NN},
          {"host", TEXT, NN},
          {"software_version", TEXT, NN},
          {"started_at", TEXT, NN},
          {"finished_at", TEXT, OPT},
          {"verdict", TEXT, NN},
          {"end_test", INT, OPT},
          {"label", TEXT, OPT},
          {"connected", INT, NN},
          {"usb_path", TEXT, OPT},
          {"bridge_serial", TEXT, OPT},
          {"family", INT, OPT},
          {"variant", INT, OPT},
          {"version", INT, OPT},
          {"build", INT, OPT},
          {"matrix_x", INT, OPT},
          {"matrix_y", INT, OPT},
          {"info_checksum", BIGINT, OPT},
          {"attempt", INT, OPT}},
         "id", false, 1, BOTH},
        // advice: the advice lines joined by "\n", without their line ends.
        // result_code: the access layer's code behind the outcome (0 when a
        // finding lies in the values: range_flags, mismatch). context: what
        // a failed test was doing and what went wrong; NULL when none.
        // Stores from before version 4 kept test 6's range flags and the 255
        // of tests 2 and 3 in result_code; the migration moves them.
        {"tests",
         {{"run_id", TEXT, NN},
          {"number", INT, NN},
          {"outcome", TEXT, NN},
          {"result_code", INT, NN},
          {"advice", TEXT, NN},
          {"duration_us", BIGINT, NN},
          {"range_flags", INT, OPT, 4},
          {"mismatch", INT, OPT, 4},
          {"context", TEXT, OPT, 4}},
         "run_id, number", true, 1, BOTH},
        {"measurements",
         {{"run_id", TEXT, NN},
          {"test", INT, NN},
          {"seq", INT, NN},
          {"name", TEXT, NN},
          {"value", REAL, NN},
          {"unit", TEXT, NN},
          {"low", REAL, OPT},
          {"high", REAL, OPT}},
         "run_id, test, seq", true, 1, BOTH},
        // data: the grid in the compact frame encoding (frame_codec.h),
        // values[x * y_lines + y].
        {"frames",
         {{"run_id", TEXT, NN},
          {"kind", TEXT, NN},
          {"test", INT, NN},
          {"x_lines", INT, NN},
          {"y_lines", INT, NN},
          {"data", BYTES, NN}},
         "run_id, kind", false, 1, BOTH},
        // The report as the log pane showed it, one row per appended text
        // ("\r\n" ends a line); test: the test that was running (0 before the first).
        {"report_texts",
         {{"run_id", TEXT, NN},
          {"seq", INT, NN},
          {"test", INT, NN},
          {"kind", TEXT, NN},
          {"text", TEXT, NN}},
         "run_id, seq", true, 1, BOTH},
        // Per-node sums of the frames of each UTC day (by run start) and
        // station, kept as the frames are written, so maps across many runs
        // read a few rows instead of every frame. Raw sums: runs with a raw
        // frame, one little-endian int64 per node for the sum and for the
        // sum of squares. Failures: runs with a range-flags or coverage
        // frame, one int32 per node: the runs in which that node was out of
        // range or never touched. Two tables, so that test 7's coverage
        // rewrites only the small failure counts.
        {"node_raw_totals",
         {{"day", TEXT, NN},
          {"station", TEXT, NN},
          {"x_lines", INT, NN},
          {"y_lines", INT, NN},
          {"runs", BIGINT, NN},
          {"raw_sum", BYTES, NN},
          {"raw_sum_sq", BYTES, NN}},
         "day, station, x_lines, y_lines", false, 1, BOTH},
        {"node_failure_totals",
         {{"day", TEXT, NN},
          {"station", TEXT, NN},
          {"x_lines", INT, NN},
          {"y_lines", INT, NN},
          {"runs", BIGINT, NN},
          {"failures", BYTES, NN}},
         "day, station, x_lines, y_lines", false, 1, BOTH},
        // The runs of each UTC day (by start) and station, counted as the
        // statistics count them (run_day_totals.h), kept as runs are written.
        {"run_day_totals",
         {{"day", TEXT, NN},
          {"station", TEXT, NN},
          {"runs", BIGINT, NN},
          {"passes", BIGINT, NN},
          {"failures", BIGINT, NN},
          {"errors", BIGINT, NN},
          {"stopped", BIGINT, NN},
          {"incomplete", BIGINT, NN},
          {"first_runs", BIGINT, NN},
          {"first_passes", BIGINT, NN},
          {"retests", BIGINT, NN},
          {"station_first_runs", BIGINT, NN},
          {"station_first_passes", BIGINT, NN},
          {"station_retests", BIGINT, NN}},
         "day, station", true, 7, EACH_OWN},
        // The line counts a board's attempts across every station (runs.attempt
        // there); a station's own count of a run, where it differs (the board
        // was tested on another station before), is kept here for the
        // figures of one station.
        {"station_attempts",
         {{"run_id", TEXT, NN}, {"attempt", INT, NN}},
         "run_id", false, 3, Side::Line},
        // What each station is doing as it last said (station_state.h):
        // state "testing" (test: which) or "idle"; seen_at: when; backlog:
        // runs its uploader had still to send (NULL: not known).
        {"station_state",
         {{"station", TEXT, NN},
          {"state", TEXT, NN},
          {"test", INT, NN},
          {"seen_at", TEXT, NN},
          {"backlog", BIGINT, OPT}},
         "station", false, 5, BOTH},
        // Process control, per station: the baseline each node is judged
        // against, learned from the first learn_runs runs that passed test 6
        // after reset_at; sums: float64 sum and sum of squares per node while
        // learning; mean and sigma: float64 per node once complete_at is set.
        {"spc_baselines",
         {{"station", TEXT, NN},
          {"reset_at", TEXT, NN},
          {"learn_runs", INT, NN},
          {"learned", INT, NN},
          {"x_lines", INT, NN},
          {"y_lines", INT, NN},
          {"sums", BYTES, OPT},
          {"mean", BYTES, OPT},
          {"sigma", BYTES, OPT},
          {"complete_at", TEXT, OPT}},
         "station", false, 6, EACH_OWN},
        // Every baseline reset asked for (fixture maintenance, a new fixture).
        {"spc_baseline_resets",
         {{"station", TEXT, NN}, {"reset_at", TEXT, NN}, {"learn_runs", INT, NN}},
         "station, reset_at", true, 6, EACH_OWN},
        // The drift statistics of every node of a station after the last run
        // taken (last_started_at, last_run_id): runs counts the runs judged
        // since the baseline was complete; state holds per node the EWMA,
        // C+ and C- (float32), the runs where C+ and C- left 0 and the
        // direction of its active alarm (int32).
        {"spc_drift_state",
         {{"station", TEXT, NN},
          {"last_started_at", TEXT, NN},
          {"last_run_id", TEXT, NN},
          {"runs", BIGINT, NN},
          {"state", BYTES, OPT}},
         "station", false, 6, EACH_OWN},
        // Which run was a station's seq-th judged run since its baseline:
        // names the run where a shift began.
        {"spc_drift_runs",
         {{"station", TEXT, NN}, {"seq", BIGINT, NN}, {"run_id", TEXT, NN}},
         "station, seq", true, 6, EACH_OWN},
        // A node's drift alarm: raised at a run, the run where the shift most
        // likely began, the node's smoothed level (raw counts) and its
        // distance to the limit it moves towards; cleared_at once the
        // statistics are back within their limits or the baseline is reset.
        {"spc_alarms",
         {{"station", TEXT, NN},
          {"x", INT, NN},
          {"y", INT, NN},
          {"direction", TEXT, NN},
          {"statistic", TEXT, NN},
          {"began_run_id", TEXT, NN},
          {"raised_run_id", TEXT, NN},
          {"raised_at", TEXT, NN},
          {"level", REAL, NN},
          {"to_limit", REAL, NN},
          {"cleared_at", TEXT, OPT}},
         "station, raised_run_id, x, y", false, 6, EACH_OWN},
        // The nodes that made a passing run marginal: within guard (raw
        // counts) of a limit of the raw range.
        {"marginal_nodes",
         {{"run_id", TEXT, NN}, {"x", INT, NN}, {"y", INT, NN}, {"value", INT, NN}, {"guard", REAL, NN}},
         "run_id, x, y", true, 6, EACH_OWN},
        // The station's runs the line's database has (written once the
        // upload's transaction committed there). Never uploaded itself.
        {"uploaded_runs",
         {{"run_id", TEXT, NN}, {"uploaded_at", TEXT, NN}},
         "run_id", true, 2, Side::Station},
    };
    return tables;
}

const std::vector<Index> &schema_indexes() {
    static const std::vector<Index> indexes = {
        {"runs_started", "runs", "started_at, id", 1, BOTH},
        {"runs_label", "runs", "label, started_at", 1, BOTH},
        {"tests_outcome", "tests", "outcome, number", 1, BOTH},
        // The line holds every station's runs: one station's, by time.
        {"runs_station", "runs", "station, started_at", 2, Side::Line},
        // One measurement across the line's runs (capability of test 7's
        // seconds) without reading every run's measurements.
        {"measurements_name", "measurements", "name, run_id", 6, Side::Line},
    };
    return indexes;
}

bool on_side(Side side, Dialect dialect) {
    switch (side) {
    case Side::Both:
    case Side::EachOwn: return true;
    case Side::Station: return dialect == Dialect::Sqlite;
    case Side::Line: return dialect == Dialect::Postgres;
    }
    return false;
}

namespace {

std::string column_sql(const Column &column, Dialect dialect) {
    std::string sql = std::string(column.name) + " " + type_sql(column.type, dialect);
    if (column.type == ColumnType::Text && dialect == Dialect::Postgres)
        sql += " COLLATE \"C\"";
    if (column.notNull)
        sql += " NOT NULL";
    return sql;
}

}  // namespace

std::string create_table_sql(const Table &table, Dialect dialect, int version) {
    std::string sql = std::string("CREATE TABLE ") + table.name + " (";
    for (const Column &column : table.columns)
        if (column.sinceVersion <= version)
            sql += column_sql(column, dialect) + ", ";
    sql += std::string("PRIMARY KEY (") + table.primaryKey + "))";
    if (table.clustered && dialect == Dialect::Sqlite)
        sql += " WITHOUT ROWID";
    return sql;
}

std::string create_index_sql(const Index &index) {
    return std::string("CREATE INDEX ") + index.name + " ON " + index.table + " (" +
           index.columns + ")";
}

std::vector<std::string> migration_sql(int version, Dialect dialect) {
    std::vector<std::string> statements;
    for (const Table &table : schema_tables()) {
        if (!on_side(table.side, dialect))
            continue;
        if (table.sinceVersion == version)
            statements.push_back(create_table_sql(table, dialect, version));
        else if (table.sinceVersion < version)
            for (const Column &column : table.columns)
                if (column.sinceVersion == version)
                    statements.push_back(std::string("ALTER TABLE ") + table.name + " ADD COLUMN " +
                                         column_sql(column, dialect));
    }
    for (const Index &index : schema_indexes())
        if (index.sinceVersion == version && on_side(index.side, dialect))
            statements.push_back(create_index_sql(index));
    for (std::string &sql : rewrite_sql(version, dialect))
        statements.push_back(std::move(sql));
    return statements;
}

std::vector<std::string> upgrade_sql(int from, Dialect dialect) {
    std::vector<std::string> statements;
    if (from == 0) {
        for (const Table &table : schema_tables())
            if (on_side(table.side, dialect))
                statements.push_back(create_table_sql(table, dialect));
        for (const Index &index : schema_indexes())
            if (on_side(index.side, dialect))
                statements.push_back(create_index_sql(index));
        return statements;
    }
    for (int version = from + 1; version <= SCHEMA_VERSION; ++version)
        for (std::string &sql : migration_sql(version, dialect))
            statements.push_back(std::move(sql));
    return statements;
}

}  // namespace quillfen::records
