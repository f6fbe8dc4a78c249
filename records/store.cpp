#include "records/store.h"

#include "records/migrations.h"
#include "records/schema.h"
#include "records/store_identity.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace quillfen::records {
namespace fs = std::filesystem;
namespace {

int schema_version(Database &db) { return int(db.QueryInt("PRAGMA user_version")); }

void check_not_newer(Database &db, int version) {
    if (version > SCHEMA_VERSION)
        throw std::runtime_error(db.path() + " has records schema " + std::to_string(version) +
                                 "; this build knows up to " + std::to_string(SCHEMA_VERSION));
}

// Brings an empty file or a store of ours to the current schema and marks
// it as ours (a store of an earlier release gets its mark here).
void migrate(Database &db) {
    int version = schema_version(db);
    check_not_newer(db, version);
    if (version == SCHEMA_VERSION && db.QueryInt("PRAGMA application_id") == STORE_APPLICATION_ID)
        return;
    Transaction transaction(db);
    // Another process may have migrated (or, for an empty file, filled) it meanwhile.
    if (identify(db) == StoreIdentity::Foreign)
        throw NotAStore(foreign_message(db.path()));
    version = schema_version(db);
    check_not_newer(db, version);
    for (const std::string &sql : upgrade_sql(version, Dialect::Sqlite))
        db.Exec(sql);
    if (version > 0)
        backfill_run_day_causes(db, version);
    db.Exec("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
    db.Exec("PRAGMA application_id = " + std::to_string(STORE_APPLICATION_ID));
    transaction.Commit();
}

std::string read_only_message(const std::string &path) {
    return path + " cannot be written: it is read-only (read-only media, or no permission)";
}

// Opens the store for writing: nullptr when the file cannot be written.
// Another application's file is refused before anything is changed in it.
// WAL: readers and the writer never wait for each other. NORMAL sync in WAL
// keeps the file intact on a crash or power cut; a power cut may lose the
// last commits, a crashed process none.
std::unique_ptr<Database> open_writable(const std::string &path, OpenMode mode) {
    refuse_foreign_file(path);
    auto db = std::make_unique<Database>(path, mode);
    if (db->ReadOnly())
        return nullptr;
    if (identify(*db) == StoreIdentity::Foreign)
        throw NotAStore(foreign_message(path));
    db->Exec("PRAGMA journal_mode = WAL");
    db->Exec("PRAGMA synchronous = NORMAL");
    db->Exec("PRAGMA cache_size = -512");  // KiB: a burn-in's cache fills once, then stays
    migrate(*db);
    return db;
}

// A read-only connection that has read the file once (which opens the WAL's
// files). On read-only media, where the -shm cannot be made, the file alone
// is read (immutable) when no -wal holds commits beyond it.
std::unique_ptr<Database> open_read_only(const std::string &path) {
    try {
        auto db = std::make_unique<Database>(path, OpenMode::ReadOnly);
        db->QueryInt("PRAGMA application_id");
        return db;
    } catch (const SqliteError &error) {
        if ((error.code() & 0xff) != SQLITE_CANTOPEN)
            throw;
        std::error_code ignored;
        if (fs::file_size(path + "-wal", ignored) > 0 && !ignored)
            throw std::runtime_error(
                path +
                " cannot be read here: its -wal file holds commits, which need its -shm "
                "file, and that cannot be made on read-only media; copy the store with "
                "its -wal file to a writable folder and read it there");
    }
    return std::make_unique<Database>(path, OpenMode::Immutable);
}

// On a store opened read-only the upload's marks go to a temporary
// uploaded_runs, a copy of the store's: the upload works as usual and its
// marks last as long as the connection.
void keep_marks_in_connection(Database &db) {
    for (const Table &table : schema_tables()) {
        if (table.name != std::string("uploaded_runs"))
            continue;
        const std::string create = create_table_sql(table, Dialect::Sqlite);
        db.Exec("CREATE TEMP" + create.substr(create.find(' ')));
        if (db.QueryInt("SELECT COUNT(*) FROM main.sqlite_master WHERE name = 'uploaded_runs'"))
            db.Exec("INSERT INTO temp.uploaded_runs SELECT * FROM main.uploaded_runs");
    }
}

std::string compact_utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

std::string utc_now() { return utc_text(std::chrono::system_clock::now()); }

std::string utc_text(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(at);
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    const long fraction = long(now.time_since_epoch().count() % 1000000);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return text;
}

std::string set_aside(const std::string &path) {
    std::string target = path + ".damaged-" + compact_utc_stamp();
    for (int n = 2; fs::exists(target); ++n)
        target = path + ".damaged-" + compact_utc_stamp() + "-" + std::to_string(n);
    fs::rename(path, target);
    for (const char *suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (fs::exists(path + suffix, ignored))
            fs::rename(path + suffix, target + suffix, ignored);
    }
    return target;
}

std::unique_ptr<Database> open_store_for_writing(const std::string &path, OpenNote *note) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty())
        fs::create_directories(folder);
    std::unique_ptr<Database> db;
    try {
        db = open_writable(path, OpenMode::Create);
    } catch (const SqliteError &error) {
        if (!error.damaged())
            throw;
        if (!may_set_aside(path))
            throw NotAStore(path + " is damaged (" + error.what() +
                            ") and not marked as a Quillfen records store, so it may be another "
                            "application's; it was left as it is");
        note->damage = error.what();
        note->setAsideTo = set_aside(path);
        db = open_writable(path, OpenMode::Create);
    }
    if (!db)
        throw std::runtime_error(read_only_message(path));
    release_wal(*db);
    return db;
}

std::unique_ptr<Database> open_existing_store(const std::string &path, IfReadOnly ifReadOnly) {
    if (!fs::exists(path))
        throw std::runtime_error("no records at " + path);
    if (auto db = open_writable(path, OpenMode::ReadWrite))
        return db;
    if (ifReadOnly == IfReadOnly::Refuse)
        throw std::runtime_error(read_only_message(path));
    auto db = open_store_for_reading(path);
    keep_marks_in_connection(*db);
    return db;
}

std::unique_ptr<Database> open_store_for_reading(const std::string &path) {
    if (!fs::exists(path))
        throw std::runtime_error("no records at " + path);
    refuse_foreign_file(path);
    auto db = open_read_only(path);
    switch (identify(*db)) {
    case StoreIdentity::Foreign: throw NotAStore(foreign_message(path));
    case StoreIdentity::Empty:
        throw std::runtime_error("no records at " + path + " (the file holds none)");
    case StoreIdentity::Ours: break;
    }
    const int version = schema_version(*db);
    check_not_newer(*db, version);
    read_as_current(*db, version);
    // Queries over many runs read the file mapped rather than copied page by
    // page. Only here: the station's writing connection keeps plain reads,
    // which fail with an error code where a mapped read would fault.
    db->Exec("PRAGMA mmap_size = 4294967296");
    return db;
}

void release_wal(Database &db) {
    sqlite3 *handle = db.handle();
    if (sqlite3_get_autocommit(handle) == 0)
        return;  // inside a transaction
    sqlite3_busy_timeout(handle, 0);
    sqlite3_wal_checkpoint_v2(handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS);
}

}  // namespace quillfen::records
