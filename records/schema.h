// The records' tables, written once as data and rendered as SQL for SQLite
// (the station's own store) or PostgreSQL (a line's shared database), so both
// keep the same columns. Column types are the portable few: text, 32- and
// 64-bit integers, double precision and bytes. Run ids are UUID text;
// times are ISO-8601 UTC text with microseconds ("2024-05-01T08:30:00.000000Z"),
// which sorts in time order and cuts to a day with its first ten characters.
#pragma once

#include <string>
#include <vector>

namespace quillfen::records {

enum class Dialect { Sqlite, Postgres };

// Where a table or index lives: both stores (a run's rows, uploaded with
// it), both stores each computing its own rows from its runs (never
// uploaded), only the station's own SQLite store (its upload state), or only
// the line's PostgreSQL database.
enum class Side { Both, EachOwn, Station, Line };

enum class ColumnType { Text, Integer, BigInt, Real, Bytes };

struct Column {
    const char *name;
    ColumnType type;
    bool notNull;
    // The schema version that added it to a table older than it (a store
    // from before gets it by ALTER TABLE, NULL in the rows it had); such a
    // column is never NOT NULL.
    int sinceVersion = 1;
};

struct Table {
    const char *name;
    std::vector<Column> columns;
    const char *primaryKey;  // comma-separated column names
    // Rows kept in primary-key order without a separate key index (SQLite's
    // WITHOUT ROWID); for small rows looked up by their run.
    bool clustered;
    int sinceVersion;  // the schema version that brought it
    Side side;
};

struct Index {
    const char *name;
    const char *table;
    const char *columns;  // comma-separated
    int sinceVersion;
    Side side;
};

// The schema version a store of this build has: PRAGMA user_version in
// SQLite, the quillfen_schema table in PostgreSQL.
constexpr int SCHEMA_VERSION = 7;

// PRAGMA application_id of the station's SQLite store ("QFRS"): marks the
// file as this system's, so another application's database at the records
// path is never taken for one. Stores of releases before the mark have 0.
constexpr int STORE_APPLICATION_ID = 0x51465253;

const std::vector<Table> &schema_tables();
const std::vector<Index> &schema_indexes();

// True when the table or index belongs in a store of that dialect.
bool on_side(Side side, Dialect dialect);

// Text columns compare bytewise on both sides (PostgreSQL: COLLATE "C"), so
// ids and times sort and range-match the same everywhere.
// version: the table as that schema version had it (the columns added later
// come with their own versions' migrations).
std::string create_table_sql(const Table &table, Dialect dialect, int version = SCHEMA_VERSION);
std::string create_index_sql(const Index &index);

// The statements that bring a store of dialect from schema version `from`
// to SCHEMA_VERSION: for an empty store (0) the current tables and indexes
// as they are, else each later version's migration in turn.
std::vector<std::string> upgrade_sql(int from, Dialect dialect);

// The statements that bring a store of dialect from version - 1 to version:
// the tables, columns and indexes that version brought, for that side, then
// its rewrites of the rows already there (migrations.h).
std::vector<std::string> migration_sql(int version, Dialect dialect);

}  // namespace quillfen::records
