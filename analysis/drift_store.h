// Process control kept in a store as runs arrive, per station and node: the
// baseline each node is judged against (learned from the first runs that
// pass test 6 after a reset), the EWMA and CUSUM state of every node, the
// alarms they raise and the passing runs that came close to a limit
// (marginal). The station's store advances it as each run is recorded; the
// line's database as each run is uploaded. Either way it costs one pass over
// the run's raw frame (1,664 nodes), never a recompute of the history.
#pragma once

#include "analysis/drift.h"
#include "records/queries.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::analysis {

struct DriftSettings {
    DriftParameters parameters;
    // Runs passing test 6 that a baseline is learned from: fewer misplace the
    // nodes' means enough to raise false alarms (analysis/README.md).
    int baselineRuns = 500;
    // A passing run is marginal when a node lies within guardSigmas of its
    // baseline sigma of a limit, or within guardCounts until a baseline gives
    // the sigma.
    double guardSigmas = 3;
    double guardCounts = 300;
};

// What is wrong with the settings in one line, or "".
std::string check_drift_settings(const DriftSettings &settings);

// How a map names a node: "Tx=<Y line>,Rx=<X line>".
std::string node_name(int x, int y);
// Reads "Tx=Y,Rx=X" (or "X,Y" in the controller's terms); false otherwise.
bool parse_node_name(const std::string &text, int *x, int *y);
// Reads a node as the map labels it, Tx first: "TX,RX" or "Tx=TX,Rx=RX";
// false otherwise.
bool parse_map_node(const std::string &text, int *x, int *y);

struct DriftAlarm {
    std::string station;
    int x = 0;  // X line
    int y = 0;  // Y line
    DriftDirection direction = DriftDirection::None;
    std::string statistic;  // "cusum", "ewma" or "cusum+ewma": which signalled first
    std::string beganRunId;   // where the shift most likely began
    std::string raisedRunId;  // the run that raised it
    std::string raisedAt;     // that run's start
    double level = 0;    // the node's smoothed raw value then (EWMA, counts)
    double toLimit = 0;  // how far that level still was from the limit it moves to
    std::string clearedAt;  // empty while active
};

struct DriftAdvance {
    int64_t runs = 0;  // runs taken
    std::vector<DriftAlarm> raised;
    int64_t marginalRuns = 0;
};

// Takes the runs of station that ended since the last one taken, in start
// order, into its baseline or drift state, raising and clearing alarms and
// marking marginal passes; a station with no state yet begins at its newest
// run. Run inside the caller's transaction (on the line: under the
// station's lock). Runs that did not pass test 6, or whose raw frame has
// another size than the baseline, are passed over.
DriftAdvance advance_drift(records::SqlSource &db, const std::string &station,
                           const DriftSettings &settings = {});

// Starts learning the station's baseline afresh from its next runs, at time
// `at`; active alarms are cleared, the reset recorded.
void reset_baseline(records::SqlSource &db, const std::string &station, const std::string &at,
                    int learnRuns);

// False for a store of a release before process control (read as it is,
// not yet migrated): the queries below then find nothing.
bool has_drift_tables(records::SqlSource &db);

struct BaselineStatus {
    std::string station;
    std::string resetAt;  // empty: learning since the first run taken
    int learnRuns = 0;
    int learned = 0;
    std::string completeAt;  // empty while learning
    int64_t runsSince = 0;   // runs judged against it
    int64_t activeAlarms = 0;
};

// Every station's baseline (one station when station is not empty).
std::vector<BaselineStatus> baseline_status(records::SqlSource &db, const std::string &station);

// Alarms, newest first: the active ones, or every one when all is set; of
// one station when station is not empty; raised at or after since when not empty.
std::vector<DriftAlarm> drift_alarms(records::SqlSource &db, const std::string &station, bool all,
                                     const std::string &since = "");

// How far each node of a station is towards a drift alarm, from its state:
// the larger of its CUSUMs over h and its EWMA over its limit (NaN while
// the baseline is learned), and whether its alarm is active.
struct DriftMap {
    int xLines = 0;
    int yLines = 0;
    int64_t runs = 0;  // judged since the baseline
    std::vector<double> used;  // [x * yLines + y]
    std::vector<bool> alarm;
};
DriftMap drift_map(records::SqlSource &db, const std::string &station, const DriftParameters &parameters = {});

// The nodes that made a passing run marginal, by node.
struct MarginalNode {
    int x = 0;
    int y = 0;
    int value = 0;
    double guard = 0;
};
std::vector<MarginalNode> marginal_nodes(records::SqlSource &db, const std::string &runId);
// "Tx=40,Rx=3 17850" for each, joined by ", " (the first few, then "+N").
std::string marginal_text(const std::vector<MarginalNode> &nodes);

// How many of the selected runs are passes marked marginal.
int64_t marginal_passes(records::SqlSource &db, records::RunFilter filter);

// The baseline of a station's nodes (empty vectors while learning).
struct Baseline {
    int xLines = 0;
    int yLines = 0;
    std::vector<double> mean;  // [x * yLines + y]
    std::vector<double> sigma;
};
Baseline load_baseline(records::SqlSource &db, const std::string &station);

}  // namespace quillfen::analysis
