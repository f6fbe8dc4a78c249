// The colour bands of maps that judge each node (its capability, its
// drift): calm, watch, poor, alarm, and no judgement. A map of how good each
// node is reads at a glance: most nodes calm, the few to look at warm. No Qt.
#pragma once

#include "mapview/map_model.h"

#include <string>
#include <vector>

namespace quillfen {

enum class NodeBand : int8_t { None, Calm, Watch, Poor, Alarm };

Rgb band_colour(NodeBand band);

// Cpk: calm from 1.67, watch 1.33 to 1.67, poor 1.0 to 1.33, alarm below
// 1.0; none when not a number (no index).
NodeBand cpk_band(double cpk);

// Drift: how much of its alarm limit the node's larger statistic has used
// (CUSUM over h, EWMA over its limit): calm below a half, watch from a
// half, poor from 80%, alarm once it signalled or its alarm is active.
NodeBand drift_band(double used, bool alarm);

struct BandLegendEntry {
    NodeBand band;
    std::string text;
};
std::vector<BandLegendEntry> cpk_legend();
std::vector<BandLegendEntry> drift_legend();

// A map that judges each node: its band and figure per node, the legend
// and what the figures are (mapview/band_map_paint.h draws it).
struct BandMap {
    int xLines = 0;  // rows
    int yLines = 0;  // columns
    std::vector<NodeBand> bands;     // [x * yLines + y]
    std::vector<std::string> texts;  // the figure in each cell; may be empty
    std::vector<BandLegendEntry> legend;
    std::string caption;  // after the legend: what the figures are
    int markX = -1;  // a node to point out (an alarm's), or -1
    int markY = -1;
};

}  // namespace quillfen
