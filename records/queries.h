// Reading the records: which runs (a filter shared by every query), a run in
// full, and the run-id lookup by prefix. Front ends (the records tool, a
// records window) call these with a store from open_store_for_reading.
#pragma once

#include "records/run_writer.h"
#include "records/sql_source.h"
#include "sequence/run_outcome.h"  // the verdict and outcome names the records keep

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::records {

struct RunFilter {
    std::string since;    // ISO-8601 UTC, inclusive; empty: from the first run
    std::string until;    // ISO-8601 UTC, exclusive; empty: to the last run
    std::string verdict;  // a verdict name, "incomplete" or "failed" (finding or access error)
    int endedAt = 0;      // runs whose last test was this one, whatever their verdict
                          // (passes end at 7); 0: any
    int failedAt = 0;     // runs that failed (finding or access error) at this test; 0: any
    std::string label;
    std::string station;
    std::vector<std::string> ids;  // only these runs; empty: any
    bool marginal = false;  // only passes marked marginal (a node within its guard band)
    int limit = 0;        // newest first, at most this many; 0: all
};

// The words RunFilter::verdict takes, for a front end's usage text:
// "pass, finding, access-error, stopped, incomplete or failed".
extern const char *const VERDICT_FILTER_WORDS;
// Whether RunFilter::verdict takes this word.
bool is_verdict_filter(const std::string &word);

// The runs of the current UTC day.
RunFilter today_filter();

struct RunRow {
    std::string id;
    std::string station;
    std::string host;
    std::string softwareVersion;
    std::string startedAt;
    std::string finishedAt;  // empty while incomplete
    std::string verdict;     // verdict_name(...) or "incomplete"
    int endTest = 0;         // 0 while incomplete
    std::string label;
    BoardIdentity board;
};

struct TestRow {
    int number = 0;
    std::string outcome;  // outcome_name(...)
    int resultCode = 0;   // as TestRecord's
    int rangeFlags = 0;
    bool mismatch = false;
    std::string context;  // empty when none
    std::vector<std::string> advice;
    int64_t durationUs = 0;
    std::vector<Measurement> measurements;
};

struct RunDetail {
    RunRow run;
    std::vector<TestRow> tests;
    std::vector<ReportSegment> report;
    std::vector<FrameRecord> frames;
};

// Newest first.
std::vector<RunRow> list_runs(SqlSource &db, const RunFilter &filter);

// The id of the one run whose id starts with prefix; throws
// std::runtime_error when none or several do.
std::string resolve_run_id(SqlSource &db, const std::string &prefix);

// The shortest start of each id, at least `shortest` characters, that no
// other run in db shares: what resolve_run_id needs to find it again. The
// ids are looked up in batches of ranges on the primary key.
std::vector<std::string> short_run_ids(SqlSource &db, const std::vector<std::string> &ids,
                                       size_t shortest = 8);

// Throws std::runtime_error for an unknown id. withFrames: decode the frames too.
RunDetail load_run(SqlSource &db, const std::string &id, bool withFrames = true);
// The runs of ids (each once), in that order, read together; throws like load_run.
std::vector<RunDetail> load_runs(SqlSource &db, const std::vector<std::string> &ids,
                                 bool withFrames = true);

// The report as one text, as the log pane showed it ("\r\n" ends a line).
std::string report_text(const RunDetail &run);

// The report text of test number's given kind (its heading, fail line, ...):
// the one that starts with "N." (how the sequence numbers them); empty if none.
std::string test_text(const RunDetail &run, int number, TextKind kind);

// A WHERE clause (without the keyword; "TRUE" when the filter is empty) over the
// runs table under alias, and its text parameters in order.
struct SqlCondition {
    std::string sql;
    std::vector<std::string> params;
};
SqlCondition run_condition(const RunFilter &filter, const char *alias);
void bind_params(SqlQuery &statement, const std::vector<std::string> &params, int first = 1);

// Checks and normalises a time bound: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]"
// (UTC, optional trailing Z) or "today"; until: a bare day means the end of
// that day. Returns false for anything else.
bool parse_time_bound(const std::string &text, bool until, std::string *bound);

}  // namespace quillfen::records
