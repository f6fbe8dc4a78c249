// The API's process-control endpoints, answered by the analyses
// `quillfen-records spc` and `map --kind cpk|drift` use:
//
//   /api/spc/alarms       the active drift alarms, newest first (station)
//   /api/spc/capability   every characteristic of the selection, worst Cpk
//                         first (top, min_values)
//   /api/spc/chart        a node's individuals chart over one station's
//                         selected runs with its run-rule violations (node
//                         TX,RX as the map labels it; rules nelson or
//                         western-electric)
//   /api/map?kind=cpk|drift   each node of one station in its band
//
// An answer of one station whose selection names none and whose runs are of
// several lists them ("stations") instead of guessing.
#pragma once

#include "dashboard/api.h"
#include "dashboard/selection.h"

#include <string>

namespace quillfen::dashboard {

// The most alarms, characteristics and chart points one answer carries.
constexpr int MAX_ALARMS = 500;
constexpr int MAX_CAPABILITY_ROWS = 2000;
constexpr size_t MAX_CHART_POINTS = 20000;

Answer spc_alarms(records::SqlSource &db, const Params &params);
Answer spc_capability(records::SqlSource &db, const Params &params);
Answer spc_chart(records::SqlSource &db, const Params &params);

// The map kinds that judge each node in bands.
bool is_band_map_kind(const std::string &kind);
// The map of kind (cpk or drift) for the selection (params already checked);
// the drift map's bands against the limits of these parameters.
Answer band_map(records::SqlSource &db, const Params &params, const std::string &kind,
                const analysis::DriftParameters &drift);

}  // namespace quillfen::dashboard
