#include "mapview/failure_map_paint.h"

#include "mapview/failure_scale.h"
#include "mapview/map_geometry.h"
#include "mapview/map_paint.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

namespace quillfen {
namespace {

const QColor BACKGROUND(200, 200, 200);
const QColor LEGEND_TEXT(40, 40, 40);

QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

// Dark text on the pale end of the scale, white on the dark end.
QColor text_on(Rgb c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b > 140 ? QColor(Qt::black) : QColor(Qt::white);
}

void draw_cells(QPainter &painter, const MapGeometry &g, const MapData &failures, int64_t most) {
    const bool printCounts = map_prints_values(failures.cols, failures.rows);
    painter.setFont(map_text_font(value_font_size(g)));
    const int ascent = painter.fontMetrics().ascent();
    for (int r = 0; r < failures.rows; ++r) {
        for (int c = 0; c < failures.cols; ++c) {
            const PixelRect inner = cell_inner_rect(g, c, r);
            const int32_t count = failures.value[c][r];
            const Rgb colour = failure_colour(count, most);
            painter.fillRect(QRect(inner.left, inner.top, inner.right - inner.left,
                                   inner.bottom - inner.top),
                             qcolor(colour));
            if (printCounts && count > 0) {
                painter.setPen(text_on(colour));
                painter.drawText(QPoint(inner.left, inner.top + ascent), QString::number(count));
            }
        }
    }
}

// Swatches of the legend's stops from the left, each with its count, then
// what the counts are.
void draw_legend(QPainter &painter, int top, int width, int64_t most, int64_t runs) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(FAILURE_LEGEND_HEIGHT * 3 / 5);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int swatch = FAILURE_LEGEND_HEIGHT - 8;
    const int baseline = top + (FAILURE_LEGEND_HEIGHT + metrics.ascent() - metrics.descent()) / 2;
    int x = 4;
    for (const FailureLegendStop &stop : failure_legend(most)) {
        painter.fillRect(QRect(x, top + 4, swatch, swatch), qcolor(stop.colour));
        painter.setPen(LEGEND_TEXT);
        painter.drawRect(QRect(x, top + 4, swatch - 1, swatch - 1));
        x += swatch + 3;
        const QString count = QString::number(stop.failures);
        painter.drawText(QPoint(x, baseline), count);
        x += metrics.horizontalAdvance(count) + 10;
    }
    const QString what = QStringLiteral("failed runs per node, of %1 runs").arg(runs);
    if (x + metrics.horizontalAdvance(what) <= width)
        painter.drawText(QPoint(x, baseline), what);
}

}  // namespace

void PaintFailureMap(QImage *picture, const MapData &failures, int64_t runs) {
    const QSize size = picture->deviceIndependentSize().toSize();
    const int mapHeight = std::max(0, size.height() - FAILURE_LEGEND_HEIGHT);
    QPainter painter(picture);
    painter.fillRect(QRect(QPoint(0, 0), size), BACKGROUND);
    const MapGeometry geometry = map_geometry(size.width(), mapHeight, failures.cols, failures.rows);
    const int64_t most = most_failures(failures);
    if (failures.cols > 0 && failures.rows > 0) {
        DrawGrid(painter, geometry);
        draw_cells(painter, geometry, failures, most);
    }
    painter.fillRect(QRect(0, mapHeight, size.width(), size.height() - mapHeight), Qt::white);
    draw_legend(painter, mapHeight, size.width(), most, runs);
}

}  // namespace quillfen
