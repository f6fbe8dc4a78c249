#include "line/line_store.h"

#include "line/conninfo.h"
#include "records/run_day_totals.h"
#include "records/schema.h"
#include "records/store.h"

#include <map>

namespace quillfen::line {
namespace {

// The key of the advisory lock stations take while migrating the line.
constexpr const char *MIGRATION_LOCK = "SELECT pg_advisory_xact_lock(7213094)";

// The line's schema version; -1 when it has no records' tables.
int line_version(PgConnection &db) {
    if (db.QueryInt("SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE tablename = 'quillfen_schema' "
                    "AND schemaname = current_schema()") == 0)
        return -1;
    return int(db.QueryInt("SELECT version FROM quillfen_schema"));
}

void check_not_newer(PgConnection &db, int version) {
    if (version > records::SCHEMA_VERSION)
        throw std::runtime_error("line database " + db.Where() + " has records schema " +
                                 std::to_string(version) + "; this build knows up to " +
                                 std::to_string(records::SCHEMA_VERSION));
}

}  // namespace

std::unique_ptr<PgConnection> open_line_for_writing(const std::string &conninfo) {
    auto db = std::make_unique<PgConnection>(conninfo);
    int version = line_version(*db);
    check_not_newer(*db, version);
    if (version == records::SCHEMA_VERSION)
        return db;
    PgTransaction transaction(*db);
    db->Exec(MIGRATION_LOCK);
    version = line_version(*db);  // another station may have migrated meanwhile
    check_not_newer(*db, version);
    if (version < 0) {
        db->Exec("CREATE TABLE quillfen_schema (version INTEGER NOT NULL)");
        db->Exec("INSERT INTO quillfen_schema VALUES (0)");
        version = 0;
    }
    for (const std::string &sql : records::upgrade_sql(version, records::Dialect::Postgres))
        db->Exec(sql);
    // Lines from before station_attempts hold each station's own counts, as
    // do lines from before attempts counted judged runs only once their
    // migration has counted them anew.
    if (version > 0 && version < 4)
        count_attempts_across_the_line(*db, nullptr);
    db->Exec("UPDATE quillfen_schema SET version = " + std::to_string(records::SCHEMA_VERSION));
    transaction.Commit();
    return db;
}

std::unique_ptr<PgConnection> open_line_for_reading(const std::string &conninfo) {
    auto db = std::make_unique<PgConnection>(conninfo);
    const int version = line_version(*db);
    if (version < 0)
        throw std::runtime_error("line database " + db->Where() +
                                 " has no records yet (a station's upload or "
                                 "quillfen-records sync creates them)");
    check_not_newer(*db, version);
    if (version < records::SCHEMA_VERSION)
        throw std::runtime_error(
            "line database " + db->Where() + " has records schema " + std::to_string(version) +
            "; a station of this build brings it to " + std::to_string(records::SCHEMA_VERSION) +
            " at its next upload (or quillfen-records sync)");
    return db;
}

void count_attempts_across_the_line(PgConnection &line, const std::string *label) {
    // One statement: every part sees the rows as they were before it. A
    // run's station count is its station_attempts row, else its attempt
    // (a run just uploaded, or a line from before the table).
    std::unique_ptr<records::SqlQuery> count = line.Query(
        std::string("WITH counted AS (SELECT r.id, r.attempt AS was, "
                    "COALESCE(s.attempt, r.attempt) AS station, "
                    "ROW_NUMBER() OVER (PARTITION BY r.label ORDER BY r.started_at, r.id) AS line "
                    "FROM runs r LEFT JOIN station_attempts s ON s.run_id = r.id "
                    "WHERE r.attempt IS NOT NULL AND r.label IS NOT NULL") +
        (label != nullptr ? " AND r.label = ?" : "") +
        "), kept AS (INSERT INTO station_attempts (run_id, attempt) "
        "SELECT id, station FROM counted WHERE station <> line "
        "ON CONFLICT (run_id) DO UPDATE SET attempt = EXCLUDED.attempt), "
        "dropped AS (DELETE FROM station_attempts s USING counted c "
        "WHERE s.run_id = c.id AND c.station = c.line) "
        "UPDATE runs r SET attempt = c.line FROM counted c WHERE r.id = c.id AND r.attempt <> "
        "c.line RETURNING substr(r.started_at, 1, 10), r.station, r.verdict, c.was, c.line");
    if (label != nullptr)
        count->Bind(1, *label);
    // Each changed run moves between first runs and retests of its day.
    std::map<std::pair<std::string, std::string>, records::RunDayCounts> changes;
    while (count->Step()) {
        records::RunDayCounts &day = changes[{count->Text(0), count->Text(1)}];
        day = day + records::attempt_change(count->Text(2), count->Int(3), count->Int(4));
    }
    count.reset();
    for (const auto &[key, change] : changes)
        records::add_run_day_counts(line, key.first, key.second, change);
}

std::unique_ptr<records::SqlSource> open_source_for_reading(const std::string &store) {
    if (is_connection_text(store))
        return open_line_for_reading(store);
    return records::open_store_for_reading(store);
}

}  // namespace quillfen::line
