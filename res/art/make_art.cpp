// Draws the station's pictures: the application icon (128 x 128, 32-bit) and
// the About picture (380 x 420, 8-bit with a palette). The PNGs in res/ are
// its output; run it again after changing a drawing:
//   cmake --build BUILD --target quillfen_make_art
//   QT_QPA_PLATFORM=offscreen BUILD/res/quillfen_make_art res
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

const QColor INK(18, 52, 74);
const QColor TEAL(22, 128, 138);
const QColor MOSS(118, 170, 92);
const QColor COPPER(206, 140, 62);
const QColor PANEL(232, 244, 240);

// A quill feather lying along the line from tip to top: a curved vane around
// a shaft, with a few barb notches.
void DrawQuill(QPainter &p, QPointF tip, QPointF top, double width, const QColor &vane) {
    const QPointF axis = top - tip;
    const double length = std::hypot(axis.x(), axis.y());
    const QPointF along = axis / length;
    const QPointF across(-along.y(), along.x());
    auto at = [&](double t, double side) { return tip + along * (t * length) + across * (side * width); };

    QPainterPath feather(at(0.18, 0));
    feather.cubicTo(at(0.35, 0.55), at(0.75, 0.75), at(1.0, 0.05));
    feather.cubicTo(at(0.80, -0.45), at(0.45, -0.50), at(0.18, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(vane);
    p.drawPath(feather);

    // Barb notches cut into the vane.
    p.setPen(QPen(vane.darker(135), width * 0.06, Qt::SolidLine, Qt::RoundCap));
    for (double t : {0.42, 0.58, 0.72})
        p.drawLine(at(t, 0.05), at(t + 0.08, 0.5));
    for (double t : {0.50, 0.66})
        p.drawLine(at(t, -0.05), at(t + 0.07, -0.38));

    // The shaft, and the nib at the tip.
    p.setPen(QPen(INK, width * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(0.05, 0), at(0.97, 0.02));
    QPainterPath nib(at(0.0, 0));
    nib.lineTo(at(0.12, 0.11));
    nib.lineTo(at(0.12, -0.11));
    nib.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(INK);
    p.drawPath(nib);
}

// Concentric rings where a finger meets the panel.
void DrawTouch(QPainter &p, QPointF centre, double radius, const QColor &colour) {
    p.setBrush(Qt::NoBrush);
    for (int ring = 0; ring < 3; ++ring) {
        QColor c = colour;
        c.setAlphaF(0.85 - ring * 0.25);
        p.setPen(QPen(c, radius * 0.12));
        const double r = radius * (0.45 + ring * 0.35);
        p.drawEllipse(centre, r, r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius * 0.22, radius * 0.22);
}

// A touch matrix: lines of the panel with every node a small square.
void DrawMatrix(QPainter &p, const QRectF &area, int cols, int rows, const QColor &line, const QColor &node) {
    p.setPen(QPen(line, 1));
    for (int c = 0; c <= cols; ++c) {
        const double x = area.left() + area.width() * c / cols;
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    for (int r = 0; r <= rows; ++r) {
        const double y = area.top() + area.height() * r / rows;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(node);
    const double s = std::min(area.width() / cols, area.height() / rows) * 0.22;
    for (int c = 0; c <= cols; ++c)
        for (int r = 0; r <= rows; ++r)
            p.drawRect(QRectF(area.left() + area.width() * c / cols - s / 2, area.top() + area.height() * r / rows - s / 2,
                              s, s));
}

// A palette of at most `size` colours for the picture: median cut over its
// colours, each weighted by how many pixels use it.
QList<QRgb> MedianCutPalette(const QImage &image, int size) {
    std::map<QRgb, long> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    using Box = std::vector<std::pair<QRgb, long>>;
    std::vector<Box> boxes{Box(counts.begin(), counts.end())};
    auto channel = [](QRgb c, int k) { return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c); };
    auto widest = [&](const Box &box, int *range) {
        int best = 0;
        *range = -1;
        for (int k = 0; k < 3; ++k) {
            auto [lo, hi] = std::minmax_element(box.begin(), box.end(), [&](auto &a, auto &b) {
                return channel(a.first, k) < channel(b.first, k);
            });
            const int r = channel(hi->first, k) - channel(lo->first, k);
            if (r > *range) {
                *range = r;
                best = k;
            }
        }
        return best;
    };
    while (int(boxes.size()) < size) {
        // Split the box with the widest colour range at its weighted median.
        int pick = -1, pickRange = 0, pickChannel = 0;
        for (int i = 0; i < int(boxes.size()); ++i) {
            int range = 0;
            const int k = boxes[i].size() > 1 ? widest(boxes[i], &range) : 0;
            if (boxes[i].size() > 1 && range > pickRange) {
                pick = i;
                pickRange = range;
                pickChannel = k;
            }
        }
        if (pick < 0)
            break;
        Box &box = boxes[pick];
        std::sort(box.begin(), box.end(),
                  [&](auto &a, auto &b) { return channel(a.first, pickChannel) < channel(b.first, pickChannel); });
        long total = 0, half = 0;
        for (auto &e : box)
            total += e.second;
        // Both halves keep at least one colour.
        size_t cut = 0;
        for (half = box[0].second; cut + 2 < box.size() && half < total / 2; half += box[++cut].second) {
        }
        Box upper(box.begin() + long(cut) + 1, box.end());
        box.resize(cut + 1);
        boxes.push_back(std::move(upper));
    }
    QList<QRgb> palette;
    for (const Box &box : boxes) {
        double r = 0, g = 0, b = 0, n = 0;
        for (auto &e : box) {
            r += qRed(e.first) * double(e.second);
            g += qGreen(e.first) * double(e.second);
            b += qBlue(e.first) * double(e.second);
            n += double(e.second);
        }
        palette.append(qRgb(int(r / n + 0.5), int(g / n + 0.5), int(b / n + 0.5)));
    }
    return palette;
}

QImage DrawIcon() {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The board: a rounded tile with a copper edge.
    QLinearGradient board(0, 0, 0, 128);
    board.setColorAt(0, TEAL.lighter(115));
    board.setColorAt(1, TEAL.darker(140));
    p.setPen(QPen(COPPER, 4));
    p.setBrush(board);
    p.drawRoundedRect(QRectF(6, 6, 116, 116), 22, 22);

    // The panel on it.
    p.setPen(Qt::NoPen);
    p.setBrush(PANEL);
    p.drawRoundedRect(QRectF(20, 20, 88, 88), 10, 10);
    DrawMatrix(p, QRectF(26, 26, 76, 76), 6, 6, QColor(150, 196, 190), QColor(90, 150, 146));

    DrawTouch(p, QPointF(46, 84), 20, COPPER);
    DrawQuill(p, QPointF(44, 86), QPointF(108, 16), 17, MOSS);
    return image;
}

QImage DrawAboutPicture() {
    QImage image(380, 420, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Sky over a fen at dusk.
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(24, 62, 92));
    sky.setColorAt(1, QColor(236, 190, 132));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(QPointF(290, 250), 70);
    sun.setColorAt(0, QColor(255, 236, 190));
    sun.setColorAt(1, QColor(255, 236, 190, 0));
    p.fillRect(image.rect(), sun);

    // Still water with the light on it.
    QLinearGradient water(0, 300, 0, 420);
    water.setColorAt(0, QColor(70, 120, 130));
    water.setColorAt(1, QColor(16, 44, 60));
    p.fillRect(QRectF(0, 300, 380, 120), water);
    p.setPen(QPen(QColor(255, 226, 170, 160), 2));
    for (int i = 0; i < 6; ++i)
        p.drawLine(QPointF(250 - i * 6, 310 + i * 14), QPointF(330 + i * 6, 310 + i * 14));

    // Reeds along the bank.
    for (int i = 0; i < 34; ++i) {
        const double x = 6 + i * 11.3 + (i % 3) * 2.5;
        const double h = 60 + (i * 37 % 50);
        const double lean = ((i * 13) % 9 - 4) * 2.0;
        p.setPen(QPen(QColor(40, 70, 46), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x, 312), QPointF(x + lean, 312 - h));
        if (i % 4 == 1) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(96, 62, 36));
            p.drawRoundedRect(QRectF(x + lean - 3, 312 - h - 4, 6, 18), 3, 3);
        }
    }

    // The board under test floating above the water: a panel with its matrix
    // and a touched node.
    p.save();
    p.translate(190, 150);
    p.rotate(-8);
    QRectF boardRect(-130, -90, 260, 170);
    p.setPen(QPen(COPPER, 5));
    p.setBrush(TEAL.darker(120));
    p.drawRoundedRect(boardRect, 14, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(PANEL);
    p.drawRoundedRect(boardRect.adjusted(16, 16, -16, -16), 8, 8);
    DrawMatrix(p, boardRect.adjusted(26, 26, -26, -26), 13, 8, QColor(160, 200, 194), QColor(96, 150, 146));
    // A USB plug on the edge.
    p.setBrush(QColor(200, 204, 210));
    p.drawRect(QRectF(126, -20, 26, 40));
    p.setBrush(QColor(120, 124, 130));
    p.drawRect(QRectF(134, -10, 14, 20));
    DrawTouch(p, QPointF(-30, 20), 26, COPPER);
    p.restore();

    DrawQuill(p, QPointF(150, 178), QPointF(330, 40), 34, MOSS.lighter(110));

    // The product name on the water.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(250, 240, 220));
    p.drawText(QRectF(0, 340, 380, 44), Qt::AlignCenter, QStringLiteral("Quillfen"));
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(210, 226, 226));
    p.drawText(QRectF(0, 382, 380, 22), Qt::AlignCenter, QStringLiteral("touch panel test station"));
    p.end();

    // An 8-bit picture with its own palette.
    return image.convertToFormat(QImage::Format_Indexed8, MedianCutPalette(image, 256), Qt::DiffuseDither);
}

}  // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = DrawIcon().save(dir + QStringLiteral("/app_icon.png")) &&
                    DrawAboutPicture().save(dir + QStringLiteral("/about_picture.png"));
    if (!ok)
        std::fprintf(stderr, "could not write the pictures to %s\n", argv[1]);
    return ok ? 0 : 1;
}
