// Per-node pictures across runs: how often each node failed (out of range in
// test 6 or never touched in test 7), each node's mean raw value and its
// spread. Whole UTC days come from the day totals the store keeps; parts of
// days, and filters on verdict, test or label, read the frames themselves.
#pragma once

#include "mapview/map_model.h"
#include "records/queries.h"

#include <memory>
#include <string>
#include <vector>

namespace quillfen::analysis {

enum class NodeMapKind { Failures, RawMean, RawSpread };

// "failures", "raw-mean", "raw-spread"; false for anything else.
bool parse_node_map_kind(const std::string &name, NodeMapKind *kind);

struct NodeMap {
    NodeMapKind kind = NodeMapKind::Failures;
    int xLines = 0;
    int yLines = 0;
    int64_t runs = 0;            // runs that gave the map data
    std::vector<double> values;  // [x * yLines + y]: failed runs, mean or standard deviation
};

// Over the selected runs (the limit is ignored). Runs whose frames have
// another size than most are left out.
NodeMap node_map(records::SqlSource &db, NodeMapKind kind, const records::RunFilter &filter);

// The station's map record for the map, laid out as the station shows raw
// data (the axes: mapview/map_model.h), values rounded. The colour scale: raw
// means on the raw-data range (RANGE_CHECK_MIN..MAX); spread from 0 to the
// largest spread. Failure counts are drawn on the failure scale
// (mapview/failure_scale.h: none calm, the most red), not on the range.
std::unique_ptr<MapData> node_map_record(const NodeMap &map);

}  // namespace quillfen::analysis
