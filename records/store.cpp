#include "records/store.h"

#include "records/schema.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#ifndef QUILLFEN_VERSION
#error "QUILLFEN_VERSION is set by the build"
#endif

namespace quillfen::records {
namespace fs = std::filesystem;
namespace {

std::string env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

int schema_version(Database &db) { return int(db.QueryInt("PRAGMA user_version")); }

void check_not_newer(Database &db, int version) {
    if (version > SCHEMA_VERSION)
        throw std::runtime_error(db.path() + " has records schema " + std::to_string(version) +
                                 "; this build knows up to " + std::to_string(SCHEMA_VERSION));
}

void migrate(Database &db) {
    int version = schema_version(db);
    check_not_newer(db, version);
    if (version == SCHEMA_VERSION)
        return;
    Transaction transaction(db);
    version = schema_version(db);  // another process may have migrated meanwhile
    check_not_newer(db, version);
    for (++version; version <= SCHEMA_VERSION; ++version)
        for (const std::string &sql : migration_sql(version, Dialect::Sqlite))
            db.Exec(sql);
    db.Exec("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
    transaction.Commit();
}

// WAL: readers and the writer never wait for each other. NORMAL sync in WAL
// keeps the file intact on a crash or power cut; a power cut may lose the
// last commits, a crashed process none.
std::unique_ptr<Database> open_configured(const std::string &path, bool create) {
    auto db = std::make_unique<Database>(path, create);
    db->Exec("PRAGMA journal_mode = WAL");
    db->Exec("PRAGMA synchronous = NORMAL");
    migrate(*db);
    return db;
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

std::string records_path(const std::optional<std::string> &option) {
    if (option && !option->empty())
        return *option;
    if (std::string path = env("QUILLFEN_RECORDS"); !path.empty())
        return path;
    std::string base = env("XDG_DATA_HOME");
    if (base.empty())
        base = env("HOME") + "/.local/share";
    return base + "/quillfen/records.sqlite";
}

StationInfo this_station() {
    StationInfo info;
    info.host = host_name();
    info.name = env("QUILLFEN_STATION");
    if (info.name.empty())
        info.name = info.host;
    info.softwareVersion = QUILLFEN_VERSION;
    return info;
}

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
    try {
        return open_configured(path, true);
    } catch (const SqliteError &error) {
        if (!error.damaged())
            throw;
        note->damage = error.what();
        note->setAsideTo = set_aside(path);
    }
    return open_configured(path, true);
}

std::unique_ptr<Database> open_existing_store(const std::string &path) {
    if (!fs::exists(path))
        throw std::runtime_error("no records at " + path);
    return open_configured(path, false);
}

std::unique_ptr<Database> open_store_for_reading(const std::string &path) {
    if (!fs::exists(path))
        throw std::runtime_error("no records at " + path);
    auto db = open_configured(path, false);
    // Queries over many runs read the file mapped rather than copied page by
    // page. Only here: the station's writing connection keeps plain reads,
    // which fail with an error code where a mapped read would fault.
    db->Exec("PRAGMA mmap_size = 4294967296");
    return db;
}

}  // namespace quillfen::records
