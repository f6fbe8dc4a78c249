// One node's raw values on one station across the selected runs, in time
// order, read from the runs' frames: what its control chart plots.
#pragma once

#include "records/queries.h"

#include <string>
#include <vector>

namespace quillfen::analysis {

struct NodeSeries {
    std::string station;
    int x = 0;
    int y = 0;
    int xLines = 0;  // the station's matrix, from its first frame
    int yLines = 0;
    std::vector<double> values;
    std::vector<std::string> startedAt;  // of each value's run
    std::vector<std::string> runIds;
};

// The stations with raw frames among the selected runs, by name.
std::vector<std::string> stations_with_frames(records::SqlSource &db, const records::RunFilter &filter);

// Throws std::runtime_error when the node is not on the station's matrix.
// Frames of another size than the station's first are left out.
NodeSeries node_series(records::SqlSource &db, const records::RunFilter &filter, int x, int y);

}  // namespace quillfen::analysis
