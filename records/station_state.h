// What each station is doing, as it last said: testing (and which test) or
// idle, when it was last seen, and how many runs its uploader still had to
// send. The recording observer keeps its station's row as runs go, in the
// transactions it writes anyway; the uploader copies the row to the line's
// database on each pass (at least once a minute), seen then, so that a
// station that has stopped calling in shows as silent.
#pragma once

#include "records/sql_source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::records {

struct StationState {
    std::string station;
    std::string state;  // "testing" or "idle"
    int test = 0;       // the test running while testing; 0 when idle
    std::string seenAt;  // ISO-8601 UTC
    std::optional<int64_t> backlog;  // runs not yet on the line; nullopt: not known
};

// Creates or replaces the station's row; a backlog of nullopt keeps the
// row's own.
void write_station_state(SqlSource &db, const StationState &state);

// Sets when the station was seen and its backlog, leaving its state as it
// is (the recording observer may have moved it on meanwhile). Creates an
// idle row for a station without one.
void mark_station_seen(SqlSource &db, const std::string &station, const std::string &seenAt,
                       int64_t backlog);

// Every station's row, by name; none from a store older than the table.
std::vector<StationState> read_station_states(SqlSource &db);

}  // namespace quillfen::records
