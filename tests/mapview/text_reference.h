// Reference renderings of the map's texts: the expected text drawn with
// QPainter::drawText in the map's font, to be compared pixel by pixel with
// what the map printed.
#pragma once

#include "mapview/map_paint.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>

namespace quillfen::reference {

// The part of picture under a rectangle given in logical pixels, at the
// picture's pixel ratio.
inline QImage LogicalCopy(const QImage &picture, const QRect &logical) {
    const qreal ratio = picture.devicePixelRatio();
    QImage part = picture.copy(QRect((QPointF(logical.topLeft()) * ratio).toPoint(),
                                     (QSizeF(logical.size()) * ratio).toSize()));
    part.setDevicePixelRatio(ratio);
    return part;
}

// text drawn in the map's font of that size, with its top-left at `at`
// (logical pixels), in ink over a copy of ground.
inline QImage RenderText(const QImage &ground, QPoint at, const QString &text, FontSize size,
                         const QColor &ink) {
    QImage reference = ground.copy();
    reference.setDevicePixelRatio(ground.devicePixelRatio());
    QPainter painter(&reference);
    const QFont font = map_text_font(size);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QPoint(at.x(), at.y() + QFontMetrics(font).ascent()), text);
    return reference;
}

// Pixels of two pictures of the same size that differ.
inline int DifferingPixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return a.width() * a.height() + b.width() * b.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

}  // namespace quillfen::reference
