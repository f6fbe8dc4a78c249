// The map's picture: grey background, grid lines, one cell per node and the
// mouse overlay, drawn with QPainter into an off-screen image that the widget
// copies to the screen in one piece.
#pragma once

#include "mapview/map_geometry.h"
#include "mapview/map_model.h"

#include <QColor>

class QImage;
class QPainter;

namespace quillfen {

// The pointer and key flags of the last mouse message.
struct MapPointer {
    int x = 0;
    int y = 0;
    uint32_t flags = 0;
    bool operator==(const MapPointer &o) const {
        return x == o.x && y == o.y && flags == o.flags;
    }
    bool operator!=(const MapPointer &o) const { return !(*this == o); }
};

// Paints the whole map into picture, whose size is the map's client size.
void PaintMap(QImage *picture, const MapData &live, const MapPointer &mouse);

// The steps of PaintMap, each drawing on the picture's painter.
void DrawGrid(QPainter &painter, const MapGeometry &geometry);
// Returns the text colour the cells left set (black when no cell set one): the
// row and cross labels of the overlay are printed in it.
QColor DrawCells(QPainter &painter, const MapGeometry &geometry, const MapData &live);
void DrawMouseOverlay(QPainter &painter, const MapGeometry &geometry, const MapData &live,
                      const MapPointer &mouse, const QColor &cellTextColour);

}  // namespace quillfen
