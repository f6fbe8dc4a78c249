// A map whose nodes are each drawn in a colour of their own with a short
// figure, on the station's grid, with a legend strip under it that says what
// the colours mean: the maps across boards (failures, capability, drift).
// The station's own map (map_paint.h) is a different picture.
#pragma once

#include "mapview/map_model.h"

#include <string>
#include <vector>

class QImage;

namespace quillfen {

// Height in logical pixels of the legend strip under the grid.
constexpr int LEGEND_STRIP_HEIGHT = 22;

struct LegendEntry {
    Rgb colour;
    std::string text;
};

struct LegendMap {
    int xLines = 0;  // rows
    int yLines = 0;  // columns
    std::vector<Rgb> colours;        // [x * yLines + y]
    std::vector<std::string> texts;  // the figure in each cell; may be empty
    std::vector<LegendEntry> legend;
    std::string caption;  // after the legend: what the figures are
    int markX = -1;       // a node to point out with a dark frame, or -1
    int markY = -1;
};

// Paints into picture, which has the map's logical size plus the legend strip.
void PaintLegendMap(QImage *picture, const LegendMap &map);

}  // namespace quillfen
