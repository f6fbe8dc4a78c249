// Writes a made-up run into a store at a chosen start time, as the recorder
// writes it, the day totals included: for analyses over days.
#pragma once

#include "records/node_totals.h"
#include "records/run_writer.h"
#include "records/store.h"
#include "sequence/run_outcome.h"
#include "tests/support/synthetic_run.h"

#include <string>

namespace quillfen::records::testing {

// startedAt: "YYYY-MM-DDTHH:MM:SS.ffffffZ". Returns the run's id.
inline std::string write_dated_run(Database &db, const StationInfo &station,
                                   const std::string &startedAt, const SyntheticRun &run) {
    RunStart start;
    start.id = new_run_id();
    start.startedAt = startedAt;
    start.station = station;
    start.board = run.board;
    Transaction transaction(db);
    write_run_start(db, start);
    for (const TestRecord &t : run.tests)
        write_test(db, start.id, t);
    for (const FrameRecord &f : run.frames)
        write_frame(db, start.id, f);
    add_day_totals(db, startedAt.substr(0, 10), station.name, run_node_totals(run.frames));
    write_run_end(db, start.id, startedAt, verdict_name(run.verdict), run.endedAt);
    transaction.Commit();
    return start.id;
}

}  // namespace quillfen::records::testing
