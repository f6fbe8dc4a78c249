// A map of failures across boards as a picture: the node grid as the station
// draws it, each node on the failure scale (calm when it never failed, red
// for the node that failed most) with its count, and under it a legend that
// gives the scale. Used wherever such a map is shown: the records tool's
// pictures and the Records window.
#pragma once

#include "mapview/map_model.h"

#include <cstdint>

class QImage;

namespace quillfen {

// Height in logical pixels of the legend strip under the grid.
constexpr int FAILURE_LEGEND_HEIGHT = 22;

// Paints the map of failure counts (values: failed runs per node) and its
// legend into picture, which has the map's logical size plus the legend
// strip; `runs` is how many runs the map counts, said in the legend.
void PaintFailureMap(QImage *picture, const MapData &failures, int64_t runs);

}  // namespace quillfen
