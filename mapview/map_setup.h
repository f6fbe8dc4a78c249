// How a map starts out for a newly connected controller: the window, the
// runner and the tests' station all set their map up this way.
#pragma once

#include "mapview/map_model.h"

namespace quillfen {

// The colour scale of a newly set-up map, until a data test sets its own.
constexpr int32_t SETUP_RANGE_MAX = 18000;
constexpr int32_t SETUP_RANGE_MIN = 10000;

// Sizes the model for a controller of matrixX x matrixY lines (the axes:
// map_model.h) on the set-up range, with no states and no reference.
void configure_map(MapModel &model, int matrixX, int matrixY);

}  // namespace quillfen
