// Where the records live and how a store is opened: the file is created with
// its folder when missing, put in WAL mode (readers never block the station's
// writes), brought to the current schema by the migrations and marked as
// ours. Another application's database at the path is refused and left as
// it is (store_identity.h); readers never write.
#pragma once

#include "records/sqlite_db.h"

#include <chrono>
#include <memory>
#include <string>

namespace quillfen::records {

// Who writes a run: the station's name, its host's name and the software
// version (the station's configuration says which).
struct StationInfo {
    std::string name;
    std::string host;
    std::string softwareVersion;
};

// What opening for writing did besides opening: the path a damaged file was
// set aside to, and why it was judged damaged.
struct OpenNote {
    std::string setAsideTo;
    std::string damage;
};

// Opens the store for writing, creating it and its folder when missing, and
// gives back the room a full disk left in its WAL (release_wal). A file
// SQLite finds damaged (not a database, corrupt) is renamed with a UTC time
// suffix (never overwritten or deleted) and a fresh store is created in its
// place; note says so. Throws NotAStore for another application's file (also
// a damaged unmarked SQLite file: it may be one), SqliteError or
// std::runtime_error otherwise (a read-only file says so).
std::unique_ptr<Database> open_store_for_writing(const std::string &path, OpenNote *note);

// Opens an existing store for the queries, read-only: it never writes, and
// reads a store on read-only media too (immutable when no -wal holds commits
// beyond the file). Throws when it is missing, empty, not ours, damaged or
// written by a newer schema. Never sets anything aside or migrates.
std::unique_ptr<Database> open_store_for_reading(const std::string &path);

// Renames path (with its -wal and -shm files) to path.damaged-YYYYMMDDTHHMMSSZ
// (with a counter when that exists); returns the new name.
std::string set_aside(const std::string &path);

// Now, or a given time, as ISO-8601 UTC text with microseconds.
std::string utc_now();
std::string utc_text(std::chrono::system_clock::time_point at);

// What open_existing_store does with a store it cannot write.
enum class IfReadOnly {
    Refuse,          // throw
    OpenForReading,  // open it read-only; the upload's marks last as long as the connection
};

// Opens an existing store for the upload's reads and its marks: like
// open_store_for_writing but never creates the file or sets one aside (the
// recording observer does that); throws when it is missing. A store on
// read-only media, with OpenForReading, is opened as for reading with a
// temporary uploaded_runs (a copy of its own) for the marks:
// Database::ReadOnly() then says they are not kept.
std::unique_ptr<Database> open_existing_store(const std::string &path,
                                              IfReadOnly ifReadOnly = IfReadOnly::Refuse);

// Gives the room of a WAL back to the file system: checkpoints every commit
// into the store and truncates the WAL to nothing, when no other connection
// holds it and there is room for the store to grow. After a full disk the
// WAL stays at its high-water mark (rolled-back writes included) until
// this. Never waits for another connection, never throws; does nothing
// inside a transaction.
void release_wal(Database &db);

}  // namespace quillfen::records
