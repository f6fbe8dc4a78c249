/*
 * Paints the laid-out shapes onto a white image in the SVG writer's order, lines, dots, then
 * texts, and saves it as PNG.
 */
#include "tools/chart_picture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <stdexcept>

namespace quillfen::records::tool {

void write_chart_png(const ChartShapes &s, const std::string &file) {
    QImage picture(s.width, s.height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    auto colour = [](ChartColour c) { return QColor(c.r, c.g, c.b); };
    for (const auto &l : s.lines) {
        QPen pen(colour(l.colour), l.width);
        // Qt counts dashes in pen widths, so dividing gives 6 pixels on and 4 off at any width, as
        // in the SVG; a 1.5 pen gets 4 and 2.67.
        if (l.dashed) pen.setDashPattern({6 / l.width, 4 / l.width});
        p.setPen(pen);
        p.drawLine(QPointF(l.x1, l.y1), QPointF(l.x2, l.y2));
    }
    p.setPen(Qt::NoPen);
    for (const auto &d : s.dots) {
        p.setBrush(colour(d.colour));
        p.drawEllipse(QPointF(d.x, d.y), d.radius, d.radius);
    }
    for (const auto &t : s.texts) {
        QFont font("Liberation Sans");
        font.setPixelSize(t.size);
        p.setFont(font);
        p.setPen(colour(t.colour));
        const QString text = QString::fromStdString(t.text);
        const double w = QFontMetricsF(font).horizontalAdvance(text);
        // drawText starts at the left of the baseline, so centred text moves back by half its
        // measured width and end-aligned text by all of it.
        p.drawText(QPointF(t.x - (t.align == 1 ? w / 2 : t.align == 2 ? w : 0), t.y), text);
    }
    p.end();
    if (!picture.save(QString::fromStdString(file), "PNG")) throw std::runtime_error("cannot write " + file);
}

}  // namespace quillfen::records::tool
