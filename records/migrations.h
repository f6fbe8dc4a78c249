// What a schema version changes in the rows a store already holds, and how a
// store of an older version is read as if it had been migrated: a store read
// without being written (read-only media, or quillfen-records on a store its
// station has not opened since) answers every query as a current one.
#pragma once

#include "records/schema.h"
#include "records/sqlite_db.h"

#include <string>
#include <vector>

namespace quillfen::records {

// A store that had runs before the day causes (version 7) gets them counted
// from its runs (in C++: advice lines are split).
void backfill_run_day_causes(SqlSource &db, int version);

// The rewrites that follow version's new tables and columns in dialect.
// Version 4 moves test 6's range flags and the 255 of tests 2 and 3 out of
// result_code into their own columns, and counts attempts over judged runs
// only (runs that ended on an access error judged nothing). On the line the
// attempts are set to each station's own count here; the line's count across
// stations is made from them afterwards (line_store.h).
std::vector<std::string> rewrite_sql(int version, Dialect dialect);

// Gives this connection temporary views, under the tables' own names, that
// show a store of `version` as the current schema shows it. Nothing is
// written to the store. Nothing to do for a current store.
void read_as_current(Database &db, int version);

}  // namespace quillfen::records
