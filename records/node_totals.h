// Per-node sums over runs: the raw frames' sums and sums of squares (for the
// mean and spread maps) and the count of runs in which each node failed (out
// of range in test 6 or never touched in test 7). The store keeps one such
// record per UTC day and station (node_raw_totals, node_failure_totals),
// added to as frames are written; a map query adds up the days it covers.
#pragma once

#include "records/sql_source.h"
#include "sequence/run_observer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::records {

struct NodeTotals {
    int xLines = 0;
    int yLines = 0;
    int64_t rawRuns = 0;
    std::vector<int64_t> rawSum;    // [x * yLines + y]
    std::vector<int64_t> rawSumSq;
    int64_t checkedRuns = 0;        // runs with a flags or coverage frame
    std::vector<int32_t> failures;

    NodeTotals() = default;
    NodeTotals(int x, int y);
    size_t Nodes() const { return size_t(xLines) * size_t(yLines); }
    void AddRaw(const std::vector<int16_t> &values);
    void Add(const NodeTotals &other);  // same dimensions
};

// Adds delta to the rows of (day, station, delta's dimensions), creating
// them; a table the delta adds nothing to is left alone. Inside the caller's
// transaction, which must keep other writers of that station's rows out
// (SQLite's write lock; the line's per-station advisory lock).
void add_day_totals(SqlSource &db, const std::string &day, const std::string &station,
                    const NodeTotals &delta);

// What one run's frames add to its day's totals, as the recording observer
// adds them: the first raw frame's values; the nodes any range-flags or
// coverage frame found failed, once each; frames of another size than the
// first are left out.
NodeTotals run_node_totals(const std::vector<FrameRecord> &frames);

}  // namespace quillfen::records
