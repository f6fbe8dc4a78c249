/*
 * Builds a per-node map of failure counts, raw means or raw spreads for a selection of runs.
 * Integer totals are first gathered from stored day rows and run frames, kept apart by matrix
 * size. The size with the most runs is then chosen and its totals turned into values, so division
 * happens once, at the end. Since the totals are plain sums, the sources can be read in any order.
 * A last step rounds a finished map into the fixed-size MapData record.
 */
#include "analysis/node_maps.h"

#include "analysis/day_span.h"

#include "records/frame_codec.h"
#include "records/node_totals.h"

#include <cmath>
#include <cstring>
#include <map>

namespace quillfen::analysis {
namespace {

using Dims = std::pair<int, int>;
using TotalsByDims = std::map<Dims, records::NodeTotals>;

// Looks up before inserting, so zeroed totals are built only for a size not met before. References
// stay valid when other sizes are added, as std::map does not move its entries.
records::NodeTotals &totals_for(TotalsByDims *all, int x, int y) {
    auto it = all->find({x, y});
    if (it == all->end())
        it = all->emplace(Dims{x, y}, records::NodeTotals(x, y)).first;
    return it->second;
}

// T must be the element type the blob was written with, because only the element count is checked.
// The bytes are copied out first since a blob need not be aligned for T. The size check precedes
// the additions, so a mismatch throws with sums unchanged.
template <typename T>
void add_blob(const records::SqlQuery &row, int column, std::vector<T> *sums) {
    const size_t n = row.BlobSize(column) / sizeof(T);
    if (n != sums->size())
        throw std::runtime_error("node totals of the wrong size");
    std::vector<T> values(n);
    std::memcpy(values.data(), row.BlobData(column), n * sizeof(T));
    for (size_t i = 0; i < n; ++i)
        (*sums)[i] += values[i];
}

// The day totals of [fromDay, toDay) (either open when empty) and station.
void add_day_rows(records::SqlSource &db, NodeMapKind kind, const std::string &fromDay,
                  const std::string &toDay, const std::string &station, TotalsByDims *all) {
    const bool failures = kind == NodeMapKind::Failures;
    std::string sql =
        failures
            ? "SELECT x_lines, y_lines, runs, failures FROM node_failure_totals WHERE "
            : "SELECT x_lines, y_lines, runs, raw_sum, raw_sum_sq FROM node_raw_totals WHERE ";
    // The condition's text and its Bind belong together: the same object supplies the placeholders
    // and their values.
    const DayCondition where = day_condition(fromDay, toDay, station);
    std::unique_ptr<records::SqlQuery> select = db.Query(sql + where.sql);
    where.Bind(*select);
    while (select->Step()) {
        records::NodeTotals &t = totals_for(all, int(select->Int(0)), int(select->Int(1)));
        if (failures) {
            // Run counts must grow together with the sums of the same row, since they are the
            // divisor for the mean and spread.
            t.checkedRuns += select->Int(2);
            add_blob(*select, 3, &t.failures);
        } else {
            t.rawRuns += select->Int(2);
            add_blob(*select, 3, &t.rawSum);
            add_blob(*select, 4, &t.rawSumSq);
        }
    }
}

// Reads the frames of the selected runs. A node fails a run once, however
// many of the run's frames flag it.
void add_frames(records::SqlSource &db, NodeMapKind kind, const records::RunFilter &filter,
                TotalsByDims *all) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    const char *kinds = kind == NodeMapKind::Failures ? "('raw-flags', 'coverage')" : "('raw')";
    std::unique_ptr<records::SqlQuery> query = db.Query(
        // CROSS JOIN keeps the runs as the outer loop in SQLite: the filter
        // picks the runs, their frames are looked up by key and come run by
        // run. PostgreSQL joins as it likes: there the order is asked for.
        "SELECT f.run_id, f.kind, f.x_lines, f.y_lines, f.data FROM runs r "
        "CROSS JOIN frames f WHERE f.run_id = r.id AND f.kind IN " +
        std::string(kinds) + " AND " + where.sql +
        (db.dialect() == records::Dialect::Postgres ? " ORDER BY f.run_id" : ""));
    records::SqlQuery &select = *query;
    records::bind_params(select, where.params);
    std::vector<int16_t> values;
    std::vector<uint8_t> failed;
    std::string run;
    while (select.Step()) {
        const int x = int(select.Int(2)), y = int(select.Int(3));
        const size_t nodes = size_t(x) * size_t(y);
        if (nodes == 0 ||
            !records::decode_frame(select.BlobData(4), select.BlobSize(4), nodes, &values))
            continue;
        records::NodeTotals &t = totals_for(all, x, y);
        if (kind != NodeMapKind::Failures) {
            t.AddRaw(values);
            continue;
        }
        const std::string id = select.Text(0);
        // A new run id starts a clean set of marks, which works only while a run's frames arrive
        // next to each other; interleaved runs would be counted again. A changed node count also
        // restarts it, so failed always matches values in length.
        if (id != run || failed.size() != nodes) {
            run = id;
            failed.assign(nodes, 0);
            ++t.checkedRuns;
        }
        // The two kinds mark a failure in opposite ways: a non-zero value in raw-flags, a zero in
        // coverage. If both flag node 7 in one run, failures[7] and checkedRuns each rise by 1.
        const bool flags = select.Text(1) == "raw-flags";
        for (size_t i = 0; i < nodes; ++i) {
            if ((flags ? values[i] != 0 : values[i] == 0) && !failed[i]) {
                failed[i] = 1;
                ++t.failures[i];
            }
        }
    }
}

// Adds the selection's totals: whole days from the day totals, the partial
// days at either end from their frames. Filters the day totals cannot
// answer (verdict, test, label) read every selected frame.
void collect(records::SqlSource &db, NodeMapKind kind, const records::RunFilter &filter,
             TotalsByDims *all) {
    const DaySpan span = day_span(filter);
    if (!span.usable) {
        add_frames(db, kind, filter, all);
        return;
    }
    // The day range is half-open and the partial days are read separately, so no run is added from
    // both sources.
    add_day_rows(db, kind, span.fromDay, span.toDay, filter.station, all);
    if (span.hasHead) add_frames(db, kind, span.head, all);
    if (span.hasTail) add_frames(db, kind, span.tail, all);
}

}  // namespace

// Names must match exactly; on an unknown one *kind keeps its former value.
bool parse_node_map_kind(const std::string &name, NodeMapKind *kind) {
    if (name == "failures")
        *kind = NodeMapKind::Failures;
    else if (name == "raw-mean")
        *kind = NodeMapKind::RawMean;
    else if (name == "raw-spread")
        *kind = NodeMapKind::RawSpread;
    else
        return false;
    return true;
}

NodeMap node_map(records::SqlSource &db, NodeMapKind kind, const records::RunFilter &filter) {
    TotalsByDims all;
    collect(db, kind, filter, &all);
    NodeMap map;
    map.kind = kind;
    const records::NodeTotals *best = nullptr;
    auto runs = [kind](const records::NodeTotals &t) {
        return kind == NodeMapKind::Failures ? t.checkedRuns : t.rawRuns;
    };
    // Sizes are never merged: with 900 runs on one size and 40 on another, the map shows the 900
    // alone. On a tie the strict comparison keeps the size that sorts first, by X lines and then Y
    // lines.
    for (const auto &entry : all)
        if (runs(entry.second) > 0 && (best == nullptr || runs(entry.second) > runs(*best)))
            best = &entry.second;
    // Returning here leaves the map with its kind but no values, and keeps n below from being
    // zero.
    if (best == nullptr)
        return map;
    map.xLines = best->xLines;
    map.yLines = best->yLines;
    map.runs = runs(*best);
    map.values.resize(best->Nodes());
    const double n = double(map.runs);
    for (size_t i = 0; i < best->Nodes(); ++i) {
        switch (kind) {
        case NodeMapKind::Failures: map.values[i] = best->failures[i]; break;
        case NodeMapKind::RawMean: map.values[i] = double(best->rawSum[i]) / n; break;
        case NodeMapKind::RawSpread: {
            // n * sum of squares - sum^2 is exact in 128 bits.
            const __int128 s = best->rawSum[i];
            const __int128 spread = __int128(map.runs) * best->rawSumSq[i] - s * s;
            map.values[i] = std::sqrt(double(spread)) / n;
            break;
        }
        }
    }
    return map;
}

std::unique_ptr<MapData> node_map_record(const NodeMap &map) {
    auto record = std::make_unique<MapData>();
    // Clears the cells outside the map's rows and columns as well, which the loop below never
    // writes.
    std::memset(record.get(), 0, sizeof(MapData));
    // A map larger than the record is cropped to its first rows and columns.
    record->rows = std::min(map.xLines, MAP_MAX_ROWS);
    record->cols = std::min(map.yLines, MAP_MAX_COLS);
    // Starting at 1 keeps the spread's range from collapsing to 0..0 when every node is steady; a
    // top of 12.3 gives a maximum of 13.
    double top = 1;
    for (double v : map.values)
        top = std::max(top, v);
    switch (map.kind) {
    case NodeMapKind::Failures:
        record->rangeMin = 0;
        record->rangeMax = int32_t(std::max<int64_t>(map.runs, 1));
        break;
    case NodeMapKind::RawMean:
        // Fixed limits give raw means of different selections the same scale.
        record->rangeMin = RANGE_CHECK_MIN;
        record->rangeMax = RANGE_CHECK_MAX;
        break;
    case NodeMapKind::RawSpread:
        record->rangeMin = 0;
        record->rangeMax = int32_t(std::ceil(top));
        break;
    }
    // The record is indexed column first, while values run by X line with the map's full yLines as
    // stride, even when columns are cropped. With 32 Y lines, r=2 and c=5 read values[69] into
    // value[5][2].
    for (int r = 0; r < record->rows; ++r)
        for (int c = 0; c < record->cols; ++c)
            record->value[c][r] =
                int32_t(std::lround(map.values[size_t(r) * size_t(map.yLines) + size_t(c)]));
    return record;
}

}  // namespace quillfen::analysis
