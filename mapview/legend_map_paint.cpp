/*
 * Paints a LegendMap in layers: background, grid, cells, marked node, then the legend strip below.
 * PaintLegendMap computes the geometry once and passes it to the cell and mark helpers, so both
 * place a node alike. Rows are x and columns are y here, whereas the geometry functions take the
 * column first, hence the swapped arguments.
 */
#include "mapview/legend_map_paint.h"

#include "mapview/map_geometry.h"
#include "mapview/map_paint.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

namespace quillfen {
namespace {

const QColor BACKGROUND(200, 200, 200);
const QColor LEGEND_TEXT(40, 40, 40);

QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

// Dark text on a light colour, white on a dark one.
QColor text_on(Rgb c) {
    // Weighted brightness, with green counting most: the alarm red {204, 24, 24} comes to about 78
    // and gets white text, the orange {245, 150, 50} to about 167 and gets black.
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b > 140 ? QColor(Qt::black) : QColor(Qt::white);
}

void draw_cells(QPainter &painter, const MapGeometry &g, const LegendMap &map) {
    const bool printTexts = map_prints_values(map.yLines, map.xLines);
    painter.setFont(map_text_font(value_font_size(g)));
    // Read after setFont, since the metrics belong to the painter's current font.
    const int ascent = painter.fontMetrics().ascent();
    for (int x = 0; x < map.xLines; ++x) {
        for (int y = 0; y < map.yLines; ++y) {
            const size_t i = size_t(x) * size_t(map.yLines) + size_t(y);
            // A colours vector shorter than the grid leaves its last nodes unpainted.
            if (i >= map.colours.size())
                continue;
            const PixelRect inner = cell_inner_rect(g, y, x);
            const Rgb colour = map.colours[i];
            painter.fillRect(QRect(inner.left, inner.top, inner.right - inner.left,
                                   inner.bottom - inner.top),
                             qcolor(colour));
            if (printTexts && i < map.texts.size() && !map.texts[i].empty()) {
                painter.setPen(text_on(colour));
                // drawText takes the baseline, so the ascent is added to bring the top of the text
                // to the top of the cell.
                painter.drawText(QPoint(inner.left, inner.top + ascent),
                                 QString::fromStdString(map.texts[i]));
            }
        }
    }
}

void draw_mark(QPainter &painter, const MapGeometry &g, const LegendMap &map) {
    // Covers the -1 of an unmarked map as well as a node outside the grid.
    if (map.markX < 0 || map.markY < 0 || map.markX >= map.xLines || map.markY >= map.yLines)
        return;
    const PixelRect cell = cell_inner_rect(g, map.markY, map.markX);
    painter.setPen(QPen(Qt::black, 3));
    painter.setBrush(Qt::NoBrush);
    // The outline lies outside the cell's fill so that the 3-pixel pen leaves the colour and
    // figure uncovered. It reaches over the neighbours' edges, so it must be drawn after all
    // cells.
    painter.drawRect(
        QRect(cell.left - 2, cell.top - 2, cell.right - cell.left + 3, cell.bottom - cell.top + 3));
}

// Swatches of the legend from the left, each with its text, then the caption.
void draw_legend(QPainter &painter, int top, int width, const LegendMap &map) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(LEGEND_STRIP_HEIGHT * 3 / 5);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int swatch = LEGEND_STRIP_HEIGHT - 8;
    // Centres ascent plus descent in the strip: with 12 and 3 the baseline is 15 below top, and
    // the text spans 3 to 18 of 22.
    const int baseline = top + (LEGEND_STRIP_HEIGHT + metrics.ascent() - metrics.descent()) / 2;
    int x = 4;
    for (const LegendEntry &entry : map.legend) {
        painter.fillRect(QRect(x, top + 4, swatch, swatch), qcolor(entry.colour));
        painter.setPen(LEGEND_TEXT);
        // A one-pixel outline extends one pixel beyond its rectangle's size, so 1 is taken off to
        // keep it on the swatch.
        painter.drawRect(QRect(x, top + 4, swatch - 1, swatch - 1));
        x += swatch + 3;
        const QString text = QString::fromStdString(entry.text);
        painter.drawText(QPoint(x, baseline), text);
        x += metrics.horizontalAdvance(text) + 10;
    }
    const QString caption = QString::fromStdString(map.caption);
    // The caption is left out whole when it does not fit; the entries before it are drawn without
    // such a check.
    if (x + metrics.horizontalAdvance(caption) <= width)
        painter.drawText(QPoint(x, baseline), caption);
}

}  // namespace

void PaintLegendMap(QImage *picture, const LegendMap &map) {
    // Logical size, the unit the painter uses too, so a high-density picture gets the same layout.
    const QSize size = picture->deviceIndependentSize().toSize();
    const int mapHeight = std::max(0, size.height() - LEGEND_STRIP_HEIGHT);
    QPainter painter(picture);
    painter.fillRect(QRect(QPoint(0, 0), size), BACKGROUND);
    const MapGeometry geometry = map_geometry(size.width(), mapHeight, map.yLines, map.xLines);
    // Without rows or columns the cell size is infinite and has no pixel value, so just the
    // background and the strip are painted.
    if (map.xLines > 0 && map.yLines > 0) {
        DrawGrid(painter, geometry);
        draw_cells(painter, geometry, map);
        draw_mark(painter, geometry, map);
    }
    painter.fillRect(QRect(0, mapHeight, size.width(), size.height() - mapHeight), Qt::white);
    draw_legend(painter, mapHeight, size.width(), map);
}

}  // namespace quillfen
