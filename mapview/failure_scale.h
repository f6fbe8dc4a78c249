// The colour scale of maps that count failures across boards: a node that
// never failed is drawn calm, the node that failed most red, so that a
// healthy line looks healthy. The station's own raw-value scale
// (map_value_color) is a different rule and stays as it is. No Qt.
#pragma once

#include "mapview/map_model.h"

#include <cstdint>
#include <vector>

namespace quillfen {

// The colour of a node that failed `failures` times when the map's worst node
// failed `most` times: calm at 0, then from pale yellow through orange to red
// at `most`. A count above `most` is drawn as `most`.
Rgb failure_colour(int64_t failures, int64_t most);

// One step of the legend: a count and its colour.
struct FailureLegendStop {
    int64_t failures;
    Rgb colour;
};

// The legend of a map whose worst node failed `most` times: 0 first, `most`
// last, at most five distinct counts in between, ascending.
std::vector<FailureLegendStop> failure_legend(int64_t most);

// The largest value of a map record's nodes (0 for an empty record).
int64_t most_failures(const MapData &failures);

}  // namespace quillfen
