/*
 * Builds a LegendMap from failure counts and has PaintLegendMap draw it. The largest count sets
 * the scale for both nodes and legend, so their colours agree.
 */
#include "mapview/failure_map_paint.h"

#include "mapview/failure_scale.h"
#include "mapview/legend_map_paint.h"

#include <string>

namespace quillfen {

void PaintFailureMap(QImage *picture, const MapData &failures, int64_t runs) {
    const int64_t most = most_failures(failures);
    LegendMap map;
    map.xLines = failures.rows;
    map.yLines = failures.cols;
    // Rows run outermost to give the order [x * yLines + y], while the record itself is indexed
    // column first.
    for (int x = 0; x < failures.rows; ++x) {
        for (int y = 0; y < failures.cols; ++y) {
            const int32_t count = failures.value[y][x];
            map.colours.push_back(failure_colour(count, most));
            map.texts.push_back(count > 0 ? std::to_string(count) : std::string());
        }
    }
    for (const FailureLegendStop &stop : failure_legend(most))
        map.legend.push_back({stop.colour, std::to_string(stop.failures)});
    map.caption = "failed runs per node, of " + std::to_string(runs) + " runs";
    PaintLegendMap(picture, map);
}

}  // namespace quillfen
