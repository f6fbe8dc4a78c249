#include "mapview/map_widget.h"

#include "mapview/map_setup.h"

#include <QMouseEvent>
#include <QPainter>

namespace quillfen {

MapUIEx::MapUIEx(MapModel *model, QWidget *parent)
    : QWidget(parent), model_(model), snapshot_(std::make_unique<MapData>()) {
    // Every pixel is painted from the picture: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&timer_, &QTimer::timeout, this, &MapUIEx::OnTimer);
}

MapUIEx::~MapUIEx() = default;

void MapUIEx::Configure(int matrixX, int matrixY) {
    if (!attached_) {
        // Hover messages too, so that the row and column modes follow the pointer.
        setMouseTracking(true);
        attached_ = true;
        clientRect_ = rect();
    }
    configure_map(*model_, matrixX, matrixY);
    timer_.start(TICK_MS);
}

uint32_t MapUIEx::MouseFlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    uint32_t flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MOUSE_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= MOUSE_RBUTTON;
    if (modifiers & Qt::ShiftModifier)
        flags |= MOUSE_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= MOUSE_CONTROL;
    if (buttons & Qt::MiddleButton)
        flags |= MOUSE_MBUTTON;
    if (buttons & Qt::XButton1)
        flags |= MOUSE_XBUTTON1;
    if (buttons & Qt::XButton2)
        flags |= MOUSE_XBUTTON2;
    return flags;
}

MapGeometry MapUIEx::CurrentGeometry() const {
    return map_geometry(clientRect_.width(), clientRect_.height(), model_->Cols(), model_->Rows());
}

void MapUIEx::StoreMouse(const QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const uint32_t flags = MouseFlagsOf(event->buttons(), event->modifiers());
    const bool flagsChanged = flags != mouseFlags_;
    mouseX_ = at.x();
    mouseY_ = at.y();
    mouseFlags_ = flags;

    // A row or column toggle belongs to the press that brings the flags to
    // its mode: holding the keys while the map repaints or the pointer moves
    // must not flip the nodes back and forth.
    if (!flagsChanged)
        return;
    if (flags != MOUSE_MODE_TOGGLE_ROW && flags != MOUSE_MODE_TOGGLE_COLUMN &&
        flags != MOUSE_MODE_TOGGLE_CROSS)
        return;
    int col = 0, row = 0;
    if (!node_under_pointer(CurrentGeometry(), mouseX_, mouseY_, &col, &row))
        return;
    if (flags == MOUSE_MODE_TOGGLE_ROW)
        model_->ToggleRow(row);
    else if (flags == MOUSE_MODE_TOGGLE_COLUMN)
        model_->ToggleColumn(col);
    else
        model_->ToggleCross(col, row);
}

void MapUIEx::mouseMoveEvent(QMouseEvent *event) { StoreMouse(event); }

void MapUIEx::mousePressEvent(QMouseEvent *event) { StoreMouse(event); }

void MapUIEx::mouseReleaseEvent(QMouseEvent *event) { StoreMouse(event); }

void MapUIEx::mouseDoubleClickEvent(QMouseEvent *event) {
    StoreMouse(event);
    int col = 0, row = 0;
    if (node_under_pointer(CurrentGeometry(), mouseX_, mouseY_, &col, &row))
        model_->ToggleNode(col, row);
}

void MapUIEx::resizeEvent(QResizeEvent *) { clientRect_ = rect(); }

MapOverlay MapUIEx::CurrentOverlay() const {
    // Only called when the model has not changed since the last paint, so
    // the snapshot's grid size is the current one.
    MapGeometry g = map_geometry(clientRect_.width(), clientRect_.height(), snapshot_->cols,
                                 snapshot_->rows);
    return map_overlay(g, mouseX_, mouseY_, mouseFlags_);
}

bool MapUIEx::ChangedSincePaint() const {
    return model_->Version() != paintedVersion_ || clientRect_.size() != paintedSize_ ||
           CurrentOverlay() != paintedOverlay_;
}

void MapUIEx::OnTimer() {
    // The timer hands new data over without anyone telling the window, but a
    // repaint costs milliseconds: only when something visible changed, and no
    // more often than a display shows frames.
    if (sinceLastPaint_.isValid() && sinceLastPaint_.elapsed() < MIN_PAINT_INTERVAL_MS)
        return;
    if (ChangedSincePaint()) {
        update();
        if (timer_.interval() != TICK_MS)
            timer_.setInterval(TICK_MS);
        return;
    }
    // Waking a thousand times a second costs a few percent of a core by
    // itself; an unchanging map is polled once per frame, which still shows
    // the next change within a frame.
    if (timer_.interval() == TICK_MS &&
        (!sinceLastPaint_.isValid() || sinceLastPaint_.elapsed() >= IDLE_AFTER_MS))
        timer_.setInterval(IDLE_TICK_MS);
}

void MapUIEx::PaintTo(QImage *picture) {
    // Drawn with the screen's pixels: at a ratio of 2 the picture has twice
    // the pixels each way and the same geometry in logical pixels.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(clientRect_.size()) * ratio).toSize();
    if (picture->size() != pixels || picture->devicePixelRatio() != ratio) {
        *picture = QImage(pixels, QImage::Format_RGB32);
        picture->setDevicePixelRatio(ratio);
    }
    // The version is read first: a change made while copying shows as a newer
    // version at the next tick and is painted then.
    paintedVersion_ = model_->Version();
    model_->CopyLive(snapshot_.get());
    paintedSize_ = clientRect_.size();
    paintedOverlay_ = CurrentOverlay();
    if (!picture->isNull())
        PaintMap(picture, *snapshot_, MapPointer{mouseX_, mouseY_, mouseFlags_});
    sinceLastPaint_.start();
    ++paintCount_;
}

void MapUIEx::paintEvent(QPaintEvent *) {
    PaintTo(&picture_);
    if (!picture_.isNull())
        QPainter(this).drawImage(0, 0, picture_);
}

}  // namespace quillfen
