// MapUIEx: the control that shows the node map. It draws the MapModel that the
// test sequence writes (it does not own it), lets the operator read line
// numbers, light up rows and columns and mask nodes with the mouse, and picks
// up new data from a 1 ms timer without being told.
#pragma once

#include "mapview/map_model.h"
#include "mapview/map_paint.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace quillfen {

class MapUIEx : public QWidget {
    Q_OBJECT

public:
    // The model must outlive the control.
    explicit MapUIEx(MapModel *model, QWidget *parent = nullptr);
    ~MapUIEx() override;

    // Sets the map up for a controller with a matrix of matrixX x matrixY
    // lines (configure_map: the set-up range, no states, no reference) and
    // starts the 1 ms timer. Binds the control on the first
    // call. Called after every successful connect.
    void Configure(int matrixX, int matrixY);

    // Paints the map as it would appear now into picture: the client size in
    // logical pixels, at the widget's device pixel ratio.
    void PaintTo(QImage *picture);

    MapModel &model() const { return *model_; }
    bool attached() const { return attached_; }
    QRect clientRect() const { return clientRect_; }
    int mouseX() const { return mouseX_; }
    int mouseY() const { return mouseY_; }
    uint32_t mouseFlags() const { return mouseFlags_; }
    // How many times the map has been drawn.
    uint64_t paintCount() const { return paintCount_; }

    // The key and button flags of a Qt mouse event, as Windows reports them.
    static uint32_t MouseFlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

    // The timer's period: 1 ms while the map changes; after IDLE_AFTER_MS
    // without a change, one display frame, until the next change.
    int tickIntervalMs() const { return timer_.interval(); }

    // Repaints happen at most once per display frame, whatever the timer does.
    static constexpr int MIN_PAINT_INTERVAL_MS = 16;
    static constexpr int TICK_MS = 1;
    static constexpr int IDLE_TICK_MS = MIN_PAINT_INTERVAL_MS;
    static constexpr int IDLE_AFTER_MS = 250;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void OnTimer();
    bool ChangedSincePaint() const;
    MapOverlay CurrentOverlay() const;
    // Stores the pointer and flags; a press that makes the flags a toggling
    // mode toggles its row, column or both once.
    void StoreMouse(const QMouseEvent *event);
    MapGeometry CurrentGeometry() const;

    MapModel *model_;
    std::unique_ptr<MapData> snapshot_;  // what the last paint drew
    QImage picture_;
    QTimer timer_;
    QElapsedTimer sinceLastPaint_;

    int mouseX_ = 0;
    int mouseY_ = 0;
    uint32_t mouseFlags_ = 0;
    bool attached_ = false;
    QRect clientRect_;

    // What the last paint showed, to tell whether a tick must repaint.
    uint64_t paintedVersion_ = 0;
    QSize paintedSize_;
    MapOverlay paintedOverlay_;
    uint64_t paintCount_ = 0;
};

}  // namespace quillfen
