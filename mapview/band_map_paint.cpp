/*
 * Translates the bands of a judged map into colours and hands the result to PaintLegendMap, which
 * does all the drawing.
 */
#include "mapview/band_map_paint.h"

#include "mapview/legend_map_paint.h"

namespace quillfen {

void PaintBandMap(QImage *picture, const BandMap &bands) {
    LegendMap map;
    map.xLines = bands.xLines;
    map.yLines = bands.yLines;
    const size_t nodes = size_t(bands.xLines) * size_t(bands.yLines);
    // A bands vector shorter than the grid leaves the remaining nodes in None's grey.
    for (size_t i = 0; i < nodes; ++i)
        map.colours.push_back(band_colour(i < bands.bands.size() ? bands.bands[i] : NodeBand::None));
    map.texts = bands.texts;
    for (const BandLegendEntry &entry : bands.legend)
        map.legend.push_back({band_colour(entry.band), entry.text});
    map.caption = bands.caption;
    map.markX = bands.markX;
    map.markY = bands.markY;
    PaintLegendMap(picture, map);
}

}  // namespace quillfen
