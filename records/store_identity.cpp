#include "records/store_identity.h"

#include "records/schema.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace quillfen::records {
namespace {

namespace fs = std::filesystem;

// The first 100 bytes of a SQLite database file, read without SQLite.
struct Header {
    bool sqlite = false;  // starts with the SQLite magic
    bool wal = false;     // file format version 2: WAL mode
    int64_t applicationId = 0;
};

Header read_header(const std::string &path) {
    Header header;
    unsigned char bytes[100] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char *>(bytes), sizeof bytes))
        return header;  // missing, or too short to be a database
    header.sqlite = std::memcmp(bytes, "SQLite format 3", 16) == 0;
    header.wal = bytes[18] == 2 && bytes[19] == 2;
    uint32_t id = 0;
    for (int i = 68; i < 72; ++i)
        id = id << 8 | bytes[i];
    header.applicationId = int32_t(id);
    return header;
}

}  // namespace

StoreIdentity identify(Database &db) {
    const int64_t mark = db.QueryInt("PRAGMA application_id");
    if (mark == STORE_APPLICATION_ID)
        return StoreIdentity::Ours;
    if (mark != 0)
        return StoreIdentity::Foreign;
    const int64_t version = db.QueryInt("PRAGMA user_version");
    std::set<std::string> tables;
    Statement names = db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (names.Step())
        tables.insert(names.Text(0));
    if (version == 0 && db.QueryInt("SELECT COUNT(*) FROM sqlite_master") == 0)
        return StoreIdentity::Empty;
    if (version < 1 || version > SCHEMA_VERSION)
        return StoreIdentity::Foreign;
    for (const Table &table : schema_tables())
        if (table.sinceVersion <= version && on_side(table.side, Dialect::Sqlite) &&
            tables.count(table.name) == 0)
            return StoreIdentity::Foreign;
    return StoreIdentity::Ours;
}

void refuse_foreign_file(const std::string &path) {
    const Header header = read_header(path);
    if (!header.sqlite || header.applicationId == STORE_APPLICATION_ID)
        return;
    if (header.applicationId != 0)
        throw NotAStore(foreign_message(path));
    std::error_code ignored;
    if (!header.wal || fs::exists(path + "-wal", ignored))
        return;
    // Without a -wal the file holds every commit, so the immutable read is
    // the whole database. A read that fails here is judged by the real
    // connection.
    bool foreign = false;
    try {
        Database probe(path, OpenMode::Immutable);
        foreign = identify(probe) == StoreIdentity::Foreign;
    } catch (const SqliteError &) {
    }
    if (foreign)
        throw NotAStore(foreign_message(path));
}

bool may_set_aside(const std::string &path) {
    const Header header = read_header(path);
    return !header.sqlite || header.applicationId == STORE_APPLICATION_ID;
}

std::string foreign_message(const std::string &path) {
    return path +
           " is another application's database, not a Quillfen records store; it was "
           "left as it is (give the records a path of their own)";
}

}  // namespace quillfen::records
