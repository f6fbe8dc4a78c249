// Copying a station's runs to the line's database. A run goes when it has
// ended, or when it is dead: still "incomplete" but started before a bound
// (older than some hours, or from before the station started, when no
// process is writing it any more). Each run in one transaction on the line,
// its rows with the node totals of its day, and its board's attempts counted
// again across the line's stations; a run the line has already is left as
// it is, so a repeated or retried upload never doubles anything. A run is
// marked uploaded in the station's store (uploaded_runs) only after the line
// committed it; local records are never deleted. A line can lose runs (a
// restore from backup, a new server): compare_with_line finds them and
// clears their marks, so that they go again.
#pragma once

#include "analysis/drift_store.h"
#include "line/pg_db.h"
#include "records/sqlite_db.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillfen::line {

// Incomplete runs that started before the returned time (ISO-8601 UTC) are
// dead: those older than age, and those from before stationStartedAt (empty:
// the age alone decides).
std::string dead_before(std::chrono::seconds age, const std::string &stationStartedAt);

// The runs ready to go and not yet uploaded, oldest first.
std::vector<std::string> runs_to_upload(records::Database &local, const std::string &deadBefore);
int64_t count_to_upload(records::Database &local, const std::string &deadBefore);
// Incomplete runs not yet dead (running, or died too recently to tell).
int64_t count_waiting_incomplete(records::Database &local, const std::string &deadBefore);

// The channel each upload NOTIFYs in its transaction: listeners hear of a
// new run on the line when it commits.
constexpr const char *RUNS_CHANNEL = "quillfen_runs";

enum class UploadOutcome { Uploaded, AlreadyThere };

// Uploads one run and marks it uploaded, advancing the line's process
// control of the station with the station's drift settings. Throws PgError
// (the line) or SqliteError (the station's store); a failure leaves the line
// as it was.
UploadOutcome upload_run(records::Database &local, PgConnection &line, const std::string &id,
                         const analysis::DriftSettings &drift = {});

struct UploadSummary {
    int64_t uploaded = 0;
    int64_t alreadyThere = 0;  // the line had them (another upload got there first)
    int64_t waiting = 0;       // incomplete runs left for later
    std::string lastId;        // the last run that went (or was there already)
};

// Uploads every ready run, oldest first. keepGoing is asked before each run;
// progress is told what was done so far and how many ready runs remain,
// after each one. A throw leaves what progress was told last true.
UploadSummary upload_ready_runs(
    records::Database &local, PgConnection &line, const std::string &deadBefore,
    const std::function<bool()> &keepGoing = {},
    const std::function<void(const UploadSummary &soFar, int64_t remaining)> &progress = {},
    const analysis::DriftSettings &drift = {});

struct LineComparison {
    int64_t lineHad = 0;     // runs not marked uploaded that the line has: marked now
    int64_t lineLacked = 0;  // runs marked uploaded that the line lacks: unmarked, to go again
};

// Asks the line which of the station's runs it has, perQuestion ids at a
// time, and makes the station's marks say the same. keepGoing is asked
// before each batch; what a stopped comparison did is kept.
constexpr int RUNS_PER_QUESTION = 1000;
LineComparison compare_with_line(records::Database &local, PgConnection &line,
                                 const std::function<bool()> &keepGoing = {},
                                 int perQuestion = RUNS_PER_QUESTION);

// The run the station marked uploaded last; "" when none.
std::string newest_uploaded(records::Database &local);
// The station calls in: its store marks it seen now with backlog (a store
// without its row, no run since it had the table, says it idle), and the
// line gets the store's state rows as they then are. Throws PgError or
// SqliteError.
void report_station_state(records::Database &local, PgConnection &line, const std::string &station,
                          int64_t backlog);

// Whether the line has the run.
bool line_has_run(PgConnection &line, const std::string &id);

}  // namespace quillfen::line
