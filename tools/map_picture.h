// A node map across runs drawn as the station draws its map (its colour
// scale, grid and cell values) into a PNG file.
#pragma once

#include "analysis/node_maps.h"
#include "mapview/band_map_paint.h"

#include <string>

namespace quillfen::records::tool {

// Cell size in pixels of the picture: 24 x 20 per node, as the station's
// window shows a 32 x 52 matrix at about 1250 x 640.
constexpr int MAP_CELL_WIDTH = 24;
constexpr int MAP_CELL_HEIGHT = 20;

// Needs a QGuiApplication. Throws std::runtime_error when the file cannot be written.
void write_map_png(const analysis::NodeMap &map, const std::string &file);

// A map of bands (capability, drift) with its legend, the same cell size.
void write_band_map_png(const BandMap &map, const std::string &file);

}  // namespace quillfen::records::tool
