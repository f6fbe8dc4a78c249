// One node's raw values on one station summed per UTC day: the subgroups of
// its X-bar / S chart. Whole days come from the day totals the store keeps
// (node_raw_totals), partial days at the filter's ends and filters the day
// totals cannot answer from the runs' frames.
#pragma once

#include "analysis/control_charts.h"
#include "records/queries.h"

#include <string>
#include <vector>

namespace quillfen::analysis {

struct NodeDays {
    std::string station;
    int x = 0;
    int y = 0;
    int xLines = 0;  // the station's matrix, from its earliest day
    int yLines = 0;
    std::vector<std::string> days;   // "YYYY-MM-DD", ascending
    std::vector<SubgroupSums> sums;  // of each day
};

// filter.station must name the station. Throws std::runtime_error when the
// node is not on the station's matrix. Values of another matrix size than
// the station's earliest are left out.
NodeDays node_days(records::SqlSource &db, const records::RunFilter &filter, int x, int y);

}  // namespace quillfen::analysis
