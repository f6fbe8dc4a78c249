// Where the records live and how a store is opened: the file is created with
// its folder when missing, put in WAL mode (readers never block the station's
// writes) and brought to the current schema by the migrations.
#pragma once

#include "records/sqlite_db.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quillfen::records {

// The store's path: the --records option when given, else $QUILLFEN_RECORDS,
// else $XDG_DATA_HOME/quillfen/records.sqlite ($HOME/.local/share when unset).
std::string records_path(const std::optional<std::string> &option = std::nullopt);

// Who writes a run: station name ($QUILLFEN_STATION, else the host name), host
// name and the software version.
struct StationInfo {
    std::string name;
    std::string host;
    std::string softwareVersion;
};
StationInfo this_station();

// What opening for writing did besides opening: the path a damaged file was
// set aside to, and why it was judged damaged.
struct OpenNote {
    std::string setAsideTo;
    std::string damage;
};

// Opens the store for writing, creating it and its folder when missing. A file
// SQLite finds damaged (not a database, corrupt) is renamed with a UTC time
// suffix (never overwritten or deleted) and a fresh store is created in its
// place; note says so. Throws SqliteError or std::runtime_error otherwise.
std::unique_ptr<Database> open_store_for_writing(const std::string &path, OpenNote *note);

// Opens an existing store for the queries; throws when it is missing, damaged
// or written by a newer schema. Never sets anything aside.
std::unique_ptr<Database> open_store_for_reading(const std::string &path);

// Renames path (with its -wal and -shm files) to path.damaged-YYYYMMDDTHHMMSSZ
// (with a counter when that exists); returns the new name.
std::string set_aside(const std::string &path);

// Now, or a given time, as ISO-8601 UTC text with microseconds.
std::string utc_now();
std::string utc_text(std::chrono::system_clock::time_point at);

// Opens an existing store for the upload's reads and its marks: like
// open_store_for_writing but never creates the file or sets one aside (the
// recording observer does that); throws when it is missing.
std::unique_ptr<Database> open_existing_store(const std::string &path);

}  // namespace quillfen::records
