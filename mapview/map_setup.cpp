/*
 * Sets the size first, because clearing states and reference covers only the current grid.
 */
#include "mapview/map_setup.h"

namespace quillfen {

void configure_map(MapModel &model, int matrixX, int matrixY) {
    model.SetSize(matrixY, matrixX);
    model.SetRange(SETUP_RANGE_MAX, SETUP_RANGE_MIN);
    model.ClearStates();
    model.ResetReference();
}

}  // namespace quillfen
