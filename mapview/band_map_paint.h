// A map that judges each node as a picture: the node grid as the station
// draws it, each node in its band's colour with its figure, and under it a
// legend of the bands and what the figures are. Used by the records tool's
// capability and drift maps.
#pragma once

#include "mapview/band_scale.h"

#include <string>
#include <vector>

class QImage;

namespace quillfen {

// Height in logical pixels of the legend strip under the grid.
constexpr int BAND_LEGEND_HEIGHT = 22;


// Paints into picture, which has the map's size plus the legend strip; a
// marked node gets a dark frame.
void PaintBandMap(QImage *picture, const BandMap &map);

}  // namespace quillfen
