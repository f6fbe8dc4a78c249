#include "shell/dialog_units.h"

namespace quillfen {
namespace {

// numerator / denominator rounded half away from zero.
int RoundedDivide(int numerator, int denominator) {
    const int half = denominator / 2;
    return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

}  // namespace

int DluToPixelsX(int dlu) { return RoundedDivide(dlu * DIALOG_BASE_UNIT_X, 4); }
int DluToPixelsY(int dlu) { return RoundedDivide(dlu * DIALOG_BASE_UNIT_Y, 8); }

QRect DluToPixels(const QRect &dlu) {
    return QRect(DluToPixelsX(dlu.x()), DluToPixelsY(dlu.y()), DluToPixelsX(dlu.width()),
                 DluToPixelsY(dlu.height()));
}

QSize DluToPixels(const QSize &dlu) { return QSize(DluToPixelsX(dlu.width()), DluToPixelsY(dlu.height())); }

MainWindowLayout ComputeMainWindowLayout(int width, int height) {
    // Fixed pixel numbers, not scaled with the display's density: the map
    // above, the two buttons in one row, the log at the bottom.
    return {
        QRect(10, 10, width - 20, height - 270),
        QRect(10, height - 255, width - 120, 60),
        QRect(width - 105, height - 255, 100, 60),
        QRect(10, height - 190, width - 15, 180),
    };
}

}  // namespace quillfen
