// The line's shared database (PostgreSQL): where it is configured, opening it
// for the upload (creating and migrating the tables, the same tables as the
// station's store) or for reading, and opening either kind of store by name.
#pragma once

#include "line/pg_db.h"
#include "records/sql_source.h"

#include <memory>
#include <string>

namespace quillfen::line {

// Connects and brings the line's tables to this build's schema (one station
// at a time, under an advisory lock). Throws PgError, or std::runtime_error
// when the database was made by a newer build.
std::unique_ptr<PgConnection> open_line_for_writing(const std::string &conninfo);

// Connects to a line database that has the records' tables; throws when it
// has none, or another schema than this build's (an older line is brought
// up to date by the next station that uploads). Never creates anything (a
// reading role will do).
std::unique_ptr<PgConnection> open_line_for_reading(const std::string &conninfo);

// Counts the attempts of a board (label; nullptr: every board) across the
// line's stations by start time, into runs.attempt, and keeps each station's
// own count where it differs in station_attempts; the day totals follow
// each attempt that changed. Called within the upload's transaction, under
// the board's lock.
void count_attempts_across_the_line(PgConnection &line, const std::string *label);

// A store by name: a connection text (a postgresql:// URL or key=value
// words, is_connection_text) opens the line's database for reading, anything
// else is a SQLite store's path (open_store_for_reading).
std::unique_ptr<records::SqlSource> open_source_for_reading(const std::string &store);

}  // namespace quillfen::line
