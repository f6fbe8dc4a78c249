// Dialog-unit geometry of the station's window templates, and the pixel
// layout the main window applies on every size change. Pure functions, so the
// geometry is tested without a window.
#pragma once

#include <QRect>
#include <QSize>

namespace quillfen {

// Dialog base units of the templates' 9-point dialog font: 7 x 14 pixels at
// 96 dpi, so 1.75 pixels per dialog unit both ways. These are the units the
// About box was drawn in: its 217 x 240 picture frame holds the 380 x 420
// picture exactly.
constexpr int DIALOG_BASE_UNIT_X = 7;
constexpr int DIALOG_BASE_UNIT_Y = 14;

// Dialog units to pixels: x * base / 4 and y * base / 8, rounded half away
// from zero like MapDialogRect.
int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);
QRect DluToPixels(const QRect &dlu);
QSize DluToPixels(const QSize &dlu);

// The main window's four controls for a client area of width x height pixels.
struct MainWindowLayout {
    QRect mapView;
    QRect testButton;
    QRect forceStopButton;
    QRect logPane;
};
MainWindowLayout ComputeMainWindowLayout(int width, int height);

}  // namespace quillfen
