/*
 * Builds today's view of the line over one connection opened for reading; one day filter, made
 * once, goes to both the station statistics and the failure map, so they cover the same day.
 */
#include "line/line_view.h"

#include "analysis/node_maps.h"
#include "line/line_store.h"

namespace quillfen::line {

LineToday line_today(const std::string &line) {
    auto db = open_line_for_reading(line);
    const records::RunFilter today = records::today_filter();
    analysis::RunStats stats = analysis::run_stats(*db, today, analysis::StatsGrouping::Station);
    LineToday view;
    view.stations = std::move(stats.groups);
    view.line = stats.total;
    const analysis::NodeMap map = analysis::node_map(*db, analysis::NodeMapKind::Failures, today);
    view.mapRuns = map.runs;
    view.failureMap = analysis::node_map_record(map);
    return view;
}

}  // namespace quillfen::line
