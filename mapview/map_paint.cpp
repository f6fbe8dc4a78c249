#include "mapview/map_paint.h"

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quillfen {
namespace {

const QColor BACKGROUND(200, 200, 200);
const QColor GRID_LINE(100, 100, 100);
const QColor HATCH_BACKGROUND(250, 250, 250);
const QColor MASKED_HATCH(0, 0, 255);
const QColor TOUCHED_HATCH(188, 188, 188);
const QColor TOUCHED_LETTER(100, 255, 100);
const QColor BAND_HATCH(0, 200, 250);
const QColor COLUMN_LABEL(200, 0, 200);

QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

// The proportions of the "Arial" face the font engine picked, per pixel of
// font size: the cell height (ascent + descent) and the average character width.
struct FaceMetrics {
    double cellHeight;
    double averageWidth;
};

const FaceMetrics &arial_metrics() {
    static const FaceMetrics metrics = [] {
        QFont probe(QStringLiteral("Arial"));
        probe.setPixelSize(100);
        QFontMetricsF fm(probe);
        return FaceMetrics{(fm.ascent() + fm.descent()) / 100, fm.averageCharWidth() / 100};
    }();
    return metrics;
}

// "Arial" with the given cell height, squeezed or widened so that its average
// character width is the requested one; text is placed by its cell's top-left.
struct MapFont {
    FontSize size;
    QFont font;
    int ascent = 0;

    explicit MapFont(FontSize requested) : size(requested), font(QStringLiteral("Arial")) {
        const FaceMetrics &m = arial_metrics();
        int pixels = std::max(1, int(std::lround(size.height / m.cellHeight)));
        font.setPixelSize(pixels);
        if (size.width > 0 && m.averageWidth > 0) {
            long stretch = std::lround(100.0 * size.width / (pixels * m.averageWidth));
            font.setStretch(int(std::clamp(stretch, 1L, 4000L)));
        }
        ascent = QFontMetrics(font).ascent();
    }
};

const MapFont &font_of_size(std::vector<MapFont> *fonts, FontSize size) {
    for (const MapFont &font : *fonts)
        if (font.size == size)
            return font;
    return fonts->emplace_back(size);
}

void draw_text_at(QPainter &painter, const MapFont &font, int x, int y, const QString &text) {
    painter.drawText(QPoint(x, y + font.ascent), text);
}

// Rewrites text with the decimal form of v, reusing its buffer.
void set_decimal(QString *text, int32_t v) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", v);
    text->resize(n);
    QChar *out = text->data();
    for (int i = 0; i < n; ++i)
        out[i] = QLatin1Char(digits[i]);
}

QString node_label(int col, int row) {
    return QStringLiteral("Tx=%1,Rx=%2").arg(col).arg(row);
}

QRect qrect(const PixelRect &r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// A filled rectangle outlined with the grid pen; like the fills, its right and
// bottom edges are outside it.
void draw_outlined(QPainter &painter, const PixelRect &r, const QBrush &fill) {
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    painter.setPen(QPen(GRID_LINE, 1));
    painter.setBrush(fill);
    painter.drawRect(r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1);
    painter.setBrush(Qt::NoBrush);
}

}  // namespace

void PaintMap(QImage *picture, const MapData &live, const MapPointer &mouse) {
    QPainter painter(picture);
    painter.fillRect(picture->rect(), BACKGROUND);
    MapGeometry geometry = map_geometry(picture->width(), picture->height(), live.cols, live.rows);
    DrawGrid(painter, geometry);
    QColor textColour = DrawCells(painter, geometry, live);
    DrawMouseOverlay(painter, geometry, live, mouse, textColour);
}

void DrawGrid(QPainter &painter, const MapGeometry &g) {
    painter.setPen(QPen(GRID_LINE, 1));
    for (double y = 0; y < g.height; y += g.cellH)
        painter.drawLine(0, int(y), g.width, int(y));
    for (double x = 0; x < g.width; x += g.cellW)
        painter.drawLine(int(x), 0, int(x), g.height);
}

QColor DrawCells(QPainter &painter, const MapGeometry &g, const MapData &live) {
    QColor textColour(Qt::black);
    if (live.rows <= 0 || live.cols <= 0)
        return textColour;

    const MapFont valueFont(value_font_size(g));
    painter.setFont(valueFont.font);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setBackground(HATCH_BACKGROUND);
    const QBrush maskedBrush(MASKED_HATCH, Qt::DiagCrossPattern);
    const QBrush touchedBrush(TOUCHED_HATCH, Qt::CrossPattern);
    const bool printValues = map_prints_values(live.cols, live.rows);
    const QString letter = QStringLiteral("P");
    // Inner cells differ in size by a pixel here and there: one letter font
    // per size in use, built when first needed.
    std::vector<MapFont> letterFonts;
    QString text;
    text.reserve(16);

    for (int r = 0; r < live.rows; ++r) {
        for (int c = 0; c < live.cols; ++c) {
            PixelRect inner = cell_inner_rect(g, c, r);
            int16_t state = live.state[c][r];
            if (state == NODE_MASKED || state == NODE_TOUCHED) {
                painter.setBackgroundMode(Qt::OpaqueMode);
                painter.fillRect(qrect(inner), state == NODE_MASKED ? maskedBrush : touchedBrush);
                painter.setBackgroundMode(Qt::TransparentMode);
                if (state == NODE_TOUCHED) {
                    FontSize size = letter_font_size(inner);
                    const MapFont &font = font_of_size(&letterFonts, size);
                    textColour = TOUCHED_LETTER;
                    painter.setPen(textColour);
                    painter.setFont(font.font);
                    PixelPoint at = letter_position(inner, size);
                    draw_text_at(painter, font, at.x, at.y, letter);
                    painter.setFont(valueFont.font);
                }
                continue;
            }
            Rgb colour = map_value_color(live.value[c][r], live.rangeMin, live.rangeMax);
            painter.fillRect(qrect(inner), qcolor(colour));
            textColour = qcolor(complement(colour));
            if (printValues) {
                painter.setPen(textColour);
                set_decimal(&text, live.value[c][r]);
                draw_text_at(painter, valueFont, inner.left, inner.top, text);
            }
        }
    }
    return textColour;
}

void DrawMouseOverlay(QPainter &painter, const MapGeometry &g, const MapData &live,
                      const MapPointer &mouse, const QColor &cellTextColour) {
    const MapOverlay overlay = map_overlay(g, mouse.x, mouse.y, mouse.flags);
    if (overlay.mode == 0)
        return;
    const int c = overlay.col, r = overlay.row;
    const FontSize size = overlay_font_size(g);
    const MapFont font(size);
    painter.setFont(font.font);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QBrush bandBrush(BAND_HATCH, Qt::DiagCrossPattern);
    const QString label = node_label(c, r);
    const int length = int(label.size());

    switch (overlay.mode) {
    case MOUSE_MODE_HIGHLIGHT: {
        Rgb colour = map_value_color(live.value[c][r], live.rangeMin, live.rangeMax);
        draw_outlined(painter, cell_inner_rect(g, c, r), QBrush(qcolor(lightened(colour))));
        PixelPoint at = highlight_label_position(g, c, r, length, size);
        painter.setPen(qcolor(complement(colour)));
        draw_text_at(painter, font, at.x, at.y, label);
        break;
    }
    case MOUSE_MODE_ROW: {
        draw_outlined(painter, row_band_rect(g, r), bandBrush);
        PixelPoint at = row_label_position(g, r, size);
        painter.setPen(cellTextColour);
        draw_text_at(painter, font, at.x, at.y, label);
        break;
    }
    case MOUSE_MODE_COLUMN: {
        draw_outlined(painter, column_band_rect(g, c), bandBrush);
        PixelPoint at = column_label_position(g, c, length, size);
        // The label reads upwards: the glyphs' tops face the left edge of
        // the column, the text starts at the bottom.
        painter.setPen(COLUMN_LABEL);
        painter.save();
        painter.translate(at.x, at.y);
        painter.rotate(-90);
        draw_text_at(painter, font, 0, 0, label);
        painter.restore();
        break;
    }
    case MOUSE_MODE_CROSS: {
        draw_outlined(painter, row_band_rect(g, r), bandBrush);
        draw_outlined(painter, column_band_rect(g, c), bandBrush);
        PixelPoint at = cross_label_position(g, c, r, size);
        painter.setPen(cellTextColour);
        draw_text_at(painter, font, at.x, at.y, label);
        break;
    }
    }
}

}  // namespace quillfen
