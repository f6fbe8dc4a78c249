// The writes of one run, each a few statements inside the caller's
// transaction: the run row, a test with its measurements, a frame (and the
// day's node totals), report texts, the run's end.
#pragma once

#include "records/sqlite_db.h"
#include "records/store.h"
#include "sequence/run_observer.h"

#include <string>
#include <vector>

namespace quillfen::records {

struct RunStart {
    std::string id;
    std::string startedAt;
    std::string label;  // empty: none
    StationInfo station;
    BoardIdentity board;
};

struct ReportSegment {
    int test = 0;  // the test running when it was written; 0 before the first
    TextKind kind = TextKind::Advice;
    std::string text;
};

// Stable names of the report text kinds ("header", "heading", "pass", "fail",
// "advice", "verdict", "notice") and back; unknown names read as advice.
const char *text_kind_name(TextKind kind);
TextKind text_kind_from_name(const std::string &name);

void write_run_start(Database &db, const RunStart &run);
// The board a run's test 1 connected to, replacing what the run began with.
void write_board(Database &db, const std::string &runId, const BoardIdentity &board);
void write_test(Database &db, const std::string &runId, const TestRecord &test);
void write_frame(Database &db, const std::string &runId, const FrameRecord &frame);
// firstSeq: the sequence number of the first segment within the run.
void write_report(Database &db, const std::string &runId, int firstSeq,
                  const std::vector<ReportSegment> &segments);
void write_run_end(Database &db, const std::string &runId, const std::string &finishedAt,
                   const char *verdict, int endTest);

// A random (version 4) UUID in its 36-character text form.
std::string new_run_id();

}  // namespace quillfen::records
