// The capability and drift maps of a station as bands per node
// (mapview/band_scale.h), for the records tool's pictures and the Records
// window alike.
#pragma once

#include "analysis/capability_report.h"
#include "analysis/drift_store.h"
#include "mapview/band_scale.h"

#include <string>
#include <vector>

namespace quillfen::analysis {

// Each node's Cpk among one station's rows of a capability report; an empty
// map when the rows hold none of its nodes.
BandMap cpk_band_map(const std::vector<CharacteristicCapability> &rows, const std::string &station);

BandMap drift_band_map(const DriftMap &drift, const std::string &station);

// The figure a cell shows: short enough for a cell ("1.3", "42", ">99");
// empty for NaN.
std::string cell_figure(double value);

}  // namespace quillfen::analysis
