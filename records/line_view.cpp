/*
 * Builds today's view of one line from its store, opened for reading: run statistics by station
 * and in total, and the failure map, both under the same filter.
 */
#include "records/line_view.h"

#include "records/line_store.h"
#include "records/node_maps.h"

namespace quillfen::records {

LineToday line_today(const std::string &line) {
    auto db = open_line_for_reading(line);
    const RunFilter today = today_filter();
    RunStats stats = run_stats(*db, today, StatsGrouping::Station);
    LineToday view;
    view.stations = std::move(stats.groups);
    view.line = stats.total;
    const NodeMap map = node_map(*db, NodeMapKind::Failures, today);
    view.mapRuns = map.runs;
    view.failureMap = node_map_record(map);
    return view;
}

}  // namespace quillfen::records
