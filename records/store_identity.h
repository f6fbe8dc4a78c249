// Whose file is at the records path: this system's store, an empty file that
// is ours to set up, or another application's database, which the store
// never creates tables in, migrates, switches to WAL or sets aside. A store
// is marked with STORE_APPLICATION_ID; one an earlier release made before
// stores were marked is known by its version and that version's tables.
#pragma once

#include "records/sqlite_db.h"

#include <stdexcept>
#include <string>

namespace quillfen::records {

// The file at the records path is not a store of this system; it was left
// as it was.
class NotAStore : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class StoreIdentity {
    Empty,    // no tables, no version, no mark: ours to set up
    Ours,     // marked, or an earlier release's tables at its version
    Foreign,  // another application's database
};

// What the connection sees, its WAL included. Reads only.
StoreIdentity identify(Database &db);

// Throws NotAStore when the file is plainly another application's: its
// header carries another application_id, or it is an unmarked WAL database
// with no -wal beside it whose tables are not ours (read with an immutable
// connection, which makes no -wal or -shm beside it). Files it cannot judge
// this way pass: a connection's identify() decides.
void refuse_foreign_file(const std::string &path);

// Whether a file SQLite finds damaged may be set aside as a damaged store:
// it is marked as ours, or not a SQLite database at all (its header gone).
// An unmarked SQLite file may be another application's and is left alone.
bool may_set_aside(const std::string &path);

// "PATH is another application's database, not a records store; ...".
std::string foreign_message(const std::string &path);

}  // namespace quillfen::records
