// A map of failures across boards as a picture: each node on the failure
// scale (calm when it never failed, red for the node that failed most) with
// its count, and a legend that gives the scale. Used wherever such a map is
// shown: the records tool's pictures and the Records window.
#pragma once

#include "mapview/legend_map_paint.h"
#include "mapview/map_model.h"

#include <cstdint>

class QImage;

namespace quillfen {

// Paints the map of failure counts (values: failed runs per node) and its
// legend into picture, which has the map's logical size plus the legend
// strip (LEGEND_STRIP_HEIGHT); `runs` is how many runs the map counts.
void PaintFailureMap(QImage *picture, const MapData &failures, int64_t runs);

}  // namespace quillfen
