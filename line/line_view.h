// What a records window shows of the whole line when a line database is
// configured: today's yield per station and the line's failure map. Blocks on
// the network: call it off the window's thread.
#pragma once

#include "analysis/stats.h"
#include "mapview/map_model.h"

#include <memory>
#include <string>
#include <vector>

namespace quillfen::line {

struct LineToday {
    std::vector<analysis::YieldCounts> stations;   // today's runs per station (UTC day), by name
    analysis::YieldCounts line;               // all stations together
    std::unique_ptr<MapData> failureMap;  // today's failures per node across the line
    int64_t mapRuns = 0;                  // the runs the map counts; 0: no map yet
};

// Throws PgError or std::runtime_error (one line each) when the line cannot
// be read.
LineToday line_today(const std::string &line);

}  // namespace quillfen::line
