/*
 * Keeps one row per station through upserts and reads the rows back as StationState values. Two
 * writers share a row: write_station_state sets the state and test, while mark_station_seen
 * updates only seen_at and backlog on an existing row, so neither undoes what the other knows.
 */
#include "records/station_state.h"

namespace quillfen::records {

void write_station_state(SqlSource &db, const StationState &s) {
    // COALESCE falls back to the stored backlog when the new one is NULL: a stored 7 stays 7 after
    // a nullopt, but a given 0 replaces it.
    std::unique_ptr<SqlQuery> upsert = db.Query(
        "INSERT INTO station_state (station, state, test, seen_at, backlog) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (station) DO UPDATE SET state = excluded.state, test = excluded.test, "
        "seen_at = excluded.seen_at, backlog = COALESCE(excluded.backlog, station_state.backlog)");
    upsert->Bind(1, s.station).Bind(2, s.state).Bind(3, s.test).Bind(4, s.seenAt);
    if (s.backlog)
        upsert->Bind(5, *s.backlog);
    else
        upsert->BindNull(5);
    // Stepping is what executes the upsert; Query and Bind alone write nothing.
    while (upsert->Step()) {
    }
}

void mark_station_seen(SqlSource &db, const std::string &station, const std::string &seenAt,
                       int64_t backlog) {
    std::unique_ptr<SqlQuery> upsert = db.Query(
        "INSERT INTO station_state (station, state, test, seen_at, backlog) VALUES (?, 'idle', 0, ?, ?) "
        "ON CONFLICT (station) DO UPDATE SET seen_at = excluded.seen_at, backlog = excluded.backlog");
    upsert->Bind(1, station).Bind(2, seenAt).Bind(3, backlog);
    while (upsert->Step()) {
    }
}

std::vector<StationState> read_station_states(SqlSource &db) {
    // A station's store from before the table, read without migrating it.
    if (db.dialect() == Dialect::Sqlite &&
        !db.Query("SELECT 1 FROM sqlite_master WHERE name = 'station_state'")->Step())
        return {};
    std::unique_ptr<SqlQuery> select =
        db.Query("SELECT station, state, test, seen_at, backlog FROM station_state ORDER BY station");
    std::vector<StationState> states;
    while (select->Step()) {
        StationState s{select->Text(0), select->Text(1), int(select->Int(2)), select->Text(3), {}};
        // NULL has to stay nullopt, since 0 would claim that nothing is left to send.
        if (!select->IsNull(4))
            s.backlog = select->Int(4);
        states.push_back(std::move(s));
    }
    return states;
}

}  // namespace quillfen::records
