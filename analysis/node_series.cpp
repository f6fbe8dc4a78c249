/*
 * Collects one node's readings over the selected runs for a control chart. One query finds which
 * stations have raw frames to choose from, and the other walks a selection's raw frames oldest
 * first, decoding each and keeping a single value. The first frame fixes the matrix size that
 * later frames must match.
 */
#include "analysis/node_series.h"

#include "analysis/drift_store.h"
#include "records/frame_codec.h"

#include <stdexcept>

namespace quillfen::analysis {

std::vector<std::string> stations_with_frames(records::SqlSource &db, const records::RunFilter &filter) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    auto q = db.Query("SELECT DISTINCT r.station FROM runs r WHERE " + where.sql +
                      " AND EXISTS (SELECT 1 FROM frames f WHERE f.run_id = r.id AND f.kind = 'raw') "
                      "ORDER BY r.station");
    records::bind_params(*q, where.params);
    std::vector<std::string> stations;
    while (q->Step()) stations.push_back(q->Text(0));
    return stations;
}

NodeSeries node_series(records::SqlSource &db, const records::RunFilter &filter, int x, int y) {
    NodeSeries series;
    series.station = filter.station;
    series.x = x;
    series.y = y;
    const records::SqlCondition where = records::run_condition(filter, "r");
    // In SQLite, CROSS JOIN keeps the written table order, so runs is walked first and frames are
    // looked up per run.
    auto q = db.Query(
        "SELECT r.id, r.started_at, f.x_lines, f.y_lines, f.data FROM runs r CROSS JOIN frames f "
        "WHERE f.run_id = r.id AND f.kind = 'raw' AND " +
        where.sql + " ORDER BY r.started_at, r.id");
    records::bind_params(*q, where.params);
    std::vector<int16_t> values;
    while (q->Step()) {
        const int xLines = int(q->Int(2)), yLines = int(q->Int(3));
        // The node is checked here only, so a selection without raw frames returns an empty series
        // instead of throwing.
        if (series.xLines == 0) {
            series.xLines = xLines;
            series.yLines = yLines;
            if (x < 0 || y < 0 || x >= xLines || y >= yLines)
                throw std::runtime_error("node " + node_name(x, y) + " is not on the station's " +
                                         std::to_string(xLines) + " x " + std::to_string(yLines) +
                                         " matrix (Tx 0.." + std::to_string(yLines - 1) + ", Rx 0.." +
                                         std::to_string(xLines - 1) + ")");
        }
        // Skipping before the three appends keeps values, startedAt and runIds the same length,
        // matched by index.
        if (xLines != series.xLines || yLines != series.yLines ||
            !records::decode_frame(q->BlobData(4), q->BlobSize(4), size_t(xLines) * size_t(yLines), &values))
            continue;
        // With 40 yLines, node x 2, y 5 is at 2 * 40 + 5 = 85.
        series.values.push_back(values[size_t(x) * size_t(yLines) + size_t(y)]);
        series.startedAt.push_back(q->Text(1));
        series.runIds.push_back(q->Text(0));
    }
    return series;
}

}  // namespace quillfen::analysis
