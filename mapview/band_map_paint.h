// A map that judges each node as a picture: each node in its band's colour
// with its figure, a framed node, and a legend of the bands and what the
// figures are. Used by the records tool's capability and drift maps and the
// Records window.
#pragma once

#include "mapview/band_scale.h"
#include "mapview/legend_map_paint.h"

class QImage;

namespace quillfen {

// Paints into picture, which has the map's logical size plus the legend
// strip (LEGEND_STRIP_HEIGHT); a marked node gets a dark frame.
void PaintBandMap(QImage *picture, const BandMap &map);

}  // namespace quillfen
