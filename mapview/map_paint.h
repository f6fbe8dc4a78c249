// The map's picture: grey background, grid lines, one cell per node and the
// mouse overlay, drawn with QPainter into an off-screen image that the widget
// copies to the screen in one piece.
#pragma once

#include "mapview/map_geometry.h"
#include "mapview/map_model.h"

#include <QColor>
#include <QFont>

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

// Paints the whole map into picture, whose size in logical pixels (its size
// divided by its device pixel ratio) is the map's client size. The geometry
// is that of the logical size; a picture with a ratio of 2 gets the same map
// drawn with twice the pixels.
void PaintMap(QImage *picture, const MapData &live, const MapPointer &mouse);

// The font of the map's texts of that size: "Arial" with the requested cell
// height (ascent + descent) and average character width. Texts are placed by
// the top-left of their cell.
QFont map_text_font(FontSize size);

// The steps of PaintMap, each drawing on the picture's painter.
void DrawGrid(QPainter &painter, const MapGeometry &geometry);
// Returns the text colour the cells left set (black when no cell set one): the
// row and cross labels of the overlay are printed in it.
QColor DrawCells(QPainter &painter, const MapGeometry &geometry, const MapData &live);
void DrawMouseOverlay(QPainter &painter, const MapGeometry &geometry, const MapData &live,
                      const MapPointer &mouse, const QColor &cellTextColour);

}  // namespace quillfen
