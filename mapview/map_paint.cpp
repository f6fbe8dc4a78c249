#include "mapview/map_paint.h"

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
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

// The map's text font of a requested size, and the distance from the top of
// the text's cell to its baseline.
struct MapFont {
    FontSize size;
    QFont font;
    int ascent = 0;

    explicit MapFont(FontSize requested) : size(requested), font(map_text_font(requested)) {
        ascent = QFontMetrics(font).ascent();
    }
};

// Prints texts made of a few known characters as runs of glyphs laid side by
// side at their advances. The glyphs are looked up once per font, so the
// thousand-odd values of a paint skip the text shaper; digits need no shaping,
// and no kerning is applied, as with a plain text-out.
class GlyphPrinter {
public:
    GlyphPrinter(FontSize size, const char *characters) : font_(size) {
        raw_ = QRawFont::fromFont(font_.font);
        run_.setRawFont(raw_);
        const QString chars = QString::fromLatin1(characters);
        const QList<quint32> glyphs = raw_.glyphIndexesForString(chars);
        const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
        for (qsizetype i = 0; i < chars.size() && i < glyphs.size(); ++i) {
            int ch = chars[i].toLatin1();
            glyph_[ch] = glyphs[i];
            advance_[ch] = advances[i].x();
        }
    }

    FontSize size() const { return font_.size; }

    // Prints text with its cell's top-left at (x, y).
    void Print(QPainter &painter, int x, int y, const char *text, int length) {
        quint32 glyphs[MAX_LENGTH];
        QPointF positions[MAX_LENGTH];
        length = std::min(length, MAX_LENGTH);
        qreal at = 0;
        for (int i = 0; i < length; ++i) {
            unsigned char ch = static_cast<unsigned char>(text[i]) & 0x7f;
            glyphs[i] = glyph_[ch];
            positions[i] = QPointF(at, 0);
            at += advance_[ch];
        }
        run_.setRawData(glyphs, positions, length);
        painter.drawGlyphRun(QPointF(x, y + font_.ascent), run_);
    }

private:
    static constexpr int MAX_LENGTH = 16;
    MapFont font_;
    QRawFont raw_;
    QGlyphRun run_;
    std::array<quint32, 128> glyph_{};
    std::array<qreal, 128> advance_{};
};

GlyphPrinter &letter_printer(std::vector<std::unique_ptr<GlyphPrinter>> *printers, FontSize size) {
    for (auto &printer : *printers)
        if (printer->size() == size)
            return *printer;
    return *printers->emplace_back(std::make_unique<GlyphPrinter>(size, "P"));
}

// A hatch over an opaque background. Qt's hatch patterns are 8 x 8 device
// pixels in phase with the picture's origin, whatever the pixel ratio. At a
// whole ratio the hatch is pre-drawn once per paint in a tile of device
// pixels as large as a cell plus one period, and a cell copies the part of
// the tile in phase with its device position: the pixels of the pattern
// brush at a fraction of its cost. Other ratios fill with the brush itself.
class HatchTile {
public:
    HatchTile(const QColor &colour, Qt::BrushStyle style) : colour_(colour), style_(style) {}

    void Fill(QPainter &painter, const MapGeometry &g, const PixelRect &r) {
        if (r.right <= r.left || r.bottom <= r.top)
            return;
        const qreal ratio = painter.device()->devicePixelRatioF();
        const int scale = int(ratio);
        if (scale != ratio) {
            painter.save();
            painter.setBackgroundMode(Qt::OpaqueMode);
            painter.setBackground(HATCH_BACKGROUND);
            painter.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), QBrush(colour_, style_));
            painter.restore();
            return;
        }
        if (tile_.isNull()) {
            tile_ = QImage((int(g.cellW) + 2) * scale + PERIOD, (int(g.cellH) + 2) * scale + PERIOD,
                           QImage::Format_RGB32);
            tile_.fill(HATCH_BACKGROUND);
            QPainter tilePainter(&tile_);
            tilePainter.fillRect(tile_.rect(), QBrush(colour_, style_));
            tilePainter.end();
            tile_.setDevicePixelRatio(scale);
        }
        const int x = r.left * scale, y = r.top * scale;
        painter.drawImage(QPoint(r.left, r.top), tile_,
                          QRect(x % PERIOD, y % PERIOD, (r.right - r.left) * scale, (r.bottom - r.top) * scale));
    }

private:
    static constexpr int PERIOD = 8;  // Qt's hatch patterns repeat every 8 device pixels
    QColor colour_;
    Qt::BrushStyle style_;
    QImage tile_;
};

void draw_text_at(QPainter &painter, const MapFont &font, int x, int y, const QString &text) {
    painter.drawText(QPoint(x, y + font.ascent), text);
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

QFont map_text_font(FontSize size) {
    // "Arial" with the given cell height, squeezed or widened so that its
    // average character width is the requested one.
    const FaceMetrics &m = arial_metrics();
    QFont font(QStringLiteral("Arial"));
    int pixels = std::max(1, int(std::lround(size.height / m.cellHeight)));
    font.setPixelSize(pixels);
    if (size.width > 0 && m.averageWidth > 0) {
        long stretch = std::lround(100.0 * size.width / (pixels * m.averageWidth));
        font.setStretch(int(std::clamp(stretch, 1L, 4000L)));
    }
    return font;
}

void PaintMap(QImage *picture, const MapData &live, const MapPointer &mouse) {
    // The geometry is in logical pixels; the painter draws them at the
    // picture's device pixel ratio.
    const QSize size = picture->deviceIndependentSize().toSize();
    QPainter painter(picture);
    painter.fillRect(QRect(QPoint(0, 0), size), BACKGROUND);
    MapGeometry geometry = map_geometry(size.width(), size.height(), live.cols, live.rows);
    DrawGrid(painter, geometry);
    QColor textColour = DrawCells(painter, geometry, live);
    DrawMouseOverlay(painter, geometry, live, mouse, textColour);
}

void DrawGrid(QPainter &painter, const MapGeometry &g) {
    // One-pixel lines from edge to edge, drawn as thin rectangles (the same
    // pixels as a line with a one-pixel pen, a third of the cost).
    for (double y = 0; y < g.height; y += g.cellH)
        painter.fillRect(QRect(0, int(y), g.width, 1), GRID_LINE);
    for (double x = 0; x < g.width; x += g.cellW)
        painter.fillRect(QRect(int(x), 0, 1, g.height), GRID_LINE);
}

QColor DrawCells(QPainter &painter, const MapGeometry &g, const MapData &live) {
    QColor textColour(Qt::black);
    if (live.rows <= 0 || live.cols <= 0)
        return textColour;

    GlyphPrinter values(value_font_size(g), "0123456789-");
    painter.setBackgroundMode(Qt::TransparentMode);
    HatchTile maskedHatch(MASKED_HATCH, Qt::DiagCrossPattern);
    HatchTile touchedHatch(TOUCHED_HATCH, Qt::CrossPattern);
    const bool printValues = map_prints_values(live.cols, live.rows);
    // Inner cells differ in size by a pixel here and there: one letter font
    // per size in use, built when first needed.
    std::vector<std::unique_ptr<GlyphPrinter>> letters;

    for (int r = 0; r < live.rows; ++r) {
        for (int c = 0; c < live.cols; ++c) {
            const PixelRect inner = cell_inner_rect(g, c, r);
            const int16_t state = live.state[c][r];
            if (state == NODE_MASKED) {
                maskedHatch.Fill(painter, g, inner);
            } else if (state == NODE_TOUCHED) {
                touchedHatch.Fill(painter, g, inner);
                const FontSize size = letter_font_size(inner);
                const PixelPoint at = letter_position(inner, size);
                textColour = TOUCHED_LETTER;
                painter.setPen(textColour);
                letter_printer(&letters, size).Print(painter, at.x, at.y, "P", 1);
            } else {
                const int32_t value = live.value[c][r];
                const Rgb colour = map_value_color(value, live.rangeMin, live.rangeMax);
                painter.fillRect(qrect(inner), qcolor(colour));
                textColour = qcolor(complement(colour));
                if (printValues) {
                    char digits[16];
                    int length = std::snprintf(digits, sizeof digits, "%d", value);
                    painter.setPen(textColour);
                    values.Print(painter, inner.left, inner.top, digits, length);
                }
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
