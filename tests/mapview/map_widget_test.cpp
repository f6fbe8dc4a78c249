// MapUIEx as the main window uses it: configuration, mouse messages, the
// toggles of the mouse modes, and when the map repaints.
#include "mapview/map_widget.h"
#include "tests/mapview/text_reference.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_waits.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::Pause;

// Fonts and widgets need the application in every test.
const ::testing::Environment *const qt =
    ::testing::AddGlobalTestEnvironment(new testing::ApplicationForEveryTest);

// 52 x 32 cells of 10 x 10 pixels: cell (c, r) covers x 10c .. 10c + 9.
const int WIDTH = 520;
const int HEIGHT = 320;

// Adding 5 lands in the middle of a 10-pixel cell, clear of the grid lines: (3, 2) gives the point
// (35, 25).
QPoint centre_of(int col, int row) { return QPoint(col * 10 + 5, row * 10 + 5); }

// Delivers one event at once, and the handler has run when this returns. Here button is the one
// that caused the event and buttons are those held after it, so a release passes a set without its
// own button. Unlike the QTest calls, it lets a move carry keys and held buttons.
void send_mouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons,
                      modifiers);
    // sendEvent does not take ownership, so the event can live on the stack.
    QApplication::sendEvent(widget, &event);
}

class MapWidgetTest : public ::testing::Test {
protected:
    // Leaves the widget hidden and unconfigured, so a test decides in which order it calls
    // Configure and Show.
    void SetUp() override {
        widget = std::make_unique<MapUIEx>(&model);
        widget->resize(WIDTH, HEIGHT);
    }

    void Show() {
        widget->show();
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with a
        // window that may not be exposed.
        ASSERT_TRUE(testing::WindowExposed(widget.get()));
    }

    // Waits for check(); a failure says what was awaited and the widget's state.
    ::testing::AssertionResult WaitFor(const std::string &what, const std::function<bool()> &check,
                                       testing::Millis plain = 5s,
                                       testing::Millis poll = testing::Millis(5)) {
        // Describe goes in as a function, so the state can be read when a message is needed and
        // not when the wait begins.
        return testing::WaitFor(
            what, check, plain, [this] { return Describe(); }, poll);
    }

    QString Describe() const {
        return QStringLiteral("paints: %1, tick every %2 ms, %3")
            .arg(widget->paintCount())
            .arg(widget->tickIntervalMs())
            .arg(widget->isVisible() ? "shown" : "hidden");
    }

    // Returns a snapshot. Changes to the model after the call do not appear in it, so the tests
    // fetch a new one for each check.
    std::unique_ptr<MapData> Live() const {
        auto live = std::make_unique<MapData>();
        model.CopyLive(live.get());
        return live;
    }

    // Looks at the nodes within the current size only; with a size of 0 x 0 the answer is 0 for
    // any state.
    int CountState(int16_t state) const {
        auto live = Live();
        int n = 0;
        for (int c = 0; c < live->cols; ++c)
            for (int r = 0; r < live->rows; ++r)
                n += live->state[c][r] == state ? 1 : 0;
        return n;
    }

    // Declared before the widget, which gets its address in SetUp. Members are destroyed in
    // reverse order, so the widget is gone before the model it points to.
    MapModel model;
    std::unique_ptr<MapUIEx> widget;
};

TEST_F(MapWidgetTest, ConfigureBindsOnceAndResetsTheMap) {
    Show();
    EXPECT_FALSE(widget->attached());
    // Puts a wrong size, a masked node and another range into the model, so the checks below can
    // pass only if Configure replaces them.
    model.SetSize(4, 4);
    model.SetState(1, 1, NODE_MASKED);
    model.SetRange(500, -500);

    // Takes rows first, then columns, while the model's SetSize takes columns first.
    widget->Configure(32, 52);
    EXPECT_TRUE(widget->attached());
    EXPECT_EQ(widget->clientRect(), QRect(0, 0, WIDTH, HEIGHT));
    auto live = Live();
    EXPECT_EQ(live->rows, 32);
    EXPECT_EQ(live->cols, 52);
    EXPECT_EQ(live->rangeMax, 18000);
    EXPECT_EQ(live->rangeMin, 10000);
    EXPECT_EQ(CountState(NODE_NORMAL), 32 * 52);
    EXPECT_TRUE(widget->hasMouseTracking());

    // A second connect configures again; the binding stays.
    model.SetState(3, 3, NODE_TOUCHED);
    widget->resize(300, 200);
    // The rectangle follows the resize already before the second Configure.
    EXPECT_EQ(widget->clientRect(), QRect(0, 0, 300, 200));
    widget->Configure(32, 52);
    EXPECT_TRUE(widget->attached());
    EXPECT_EQ(CountState(NODE_NORMAL), 32 * 52);
}

TEST_F(MapWidgetTest, MouseFlagsAreTheWindowsKeyFlags) {
    struct Case {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        uint32_t flags;
    };
    const Case cases[] = {
        {Qt::NoButton, Qt::NoModifier, 0},
        {Qt::LeftButton, Qt::NoModifier, 1},
        {Qt::RightButton, Qt::NoModifier, 2},
        {Qt::NoButton, Qt::ShiftModifier, 4},
        {Qt::NoButton, Qt::ControlModifier, 8},
        {Qt::MiddleButton, Qt::NoModifier, 16},
        {Qt::LeftButton | Qt::RightButton, Qt::NoModifier, 3},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, 13},
        {Qt::NoButton, Qt::AltModifier, 0},
    };
    // The flags add up: left 1, right 2, Shift 4, Ctrl 8, middle 16. Left with Shift and Ctrl is 1
    // + 4 + 8 = 13, and Alt adds nothing.
    for (const Case &c : cases)
        EXPECT_EQ(MapUIEx::MouseFlagsOf(c.buttons, c.modifiers), c.flags) << c.flags;
}

TEST_F(MapWidgetTest, MouseMessagesStoreThePointAndFlags) {
    widget->Configure(32, 52);
    Show();
    QTest::mousePress(widget.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(55, 35));
    EXPECT_EQ(widget->mouseX(), 55);
    EXPECT_EQ(widget->mouseY(), 35);
    // Left button 1 plus Shift 4. The release below leaves the 4, because the flags describe what
    // is held after the event.
    EXPECT_EQ(widget->mouseFlags(), 5u);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(56, 36));
    EXPECT_EQ(widget->mouseFlags(), 4u);
    // QTest::mouseMove takes no modifiers, so the event is sent by hand to have Ctrl held during a
    // move without buttons.
    send_mouse(widget.get(), QEvent::MouseMove, QPoint(70, 80), Qt::NoButton, Qt::NoButton,
               Qt::ControlModifier);
    EXPECT_EQ(widget->mouseFlags(), 8u);
    send_mouse(widget.get(), QEvent::MouseMove, QPoint(100, 90), Qt::NoButton, Qt::NoButton,
               Qt::NoModifier);
    EXPECT_EQ(widget->mouseX(), 100);
    EXPECT_EQ(widget->mouseY(), 90);
    EXPECT_EQ(widget->mouseFlags(), 0u);
}

TEST_F(MapWidgetTest, DoubleClickTogglesTheNodeUnderThePointer) {
    widget->Configure(32, 52);
    Show();
    model.SetState(3, 2, NODE_TOUCHED);
    QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::NoModifier, centre_of(3, 2));
    // A touched node turns into a masked one, not into a normal one. The second double click
    // clears the mask, and the earlier touched mark does not come back.
    EXPECT_EQ(model.State(3, 2), NODE_MASKED);
    QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::NoModifier, centre_of(3, 2));
    EXPECT_EQ(model.State(3, 2), NODE_NORMAL);
    EXPECT_EQ(CountState(NODE_NORMAL), 32 * 52);

    // With no controller the map has no nodes to toggle.
    model.SetSize(0, 0);
    QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::NoModifier, centre_of(3, 2));
    // Restores the size before counting, since CountState would find no nodes in a map of 0 x 0.
    model.SetSize(52, 32);
    EXPECT_EQ(CountState(NODE_NORMAL), 32 * 52);
}

TEST_F(MapWidgetTest, RowAndColumnTogglesHappenOncePerPress) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButtons buttons;
        int maskedRows, maskedCols;  // -1: none
    };
    // The presses go to column 7, row 5. maskedRows and maskedCols hold the index of the row or
    // column that gets masked, not a number of rows.
    const Case cases[] = {
        {Qt::ShiftModifier, Qt::LeftButton, 5, -1},
        {Qt::ControlModifier, Qt::LeftButton, -1, 7},
        {Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton, 5, 7},
        {Qt::ShiftModifier, Qt::LeftButton | Qt::RightButton, -1, -1},
        {Qt::AltModifier, Qt::LeftButton, -1, -1},
    };
    widget->Configure(32, 52);
    Show();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << MapUIEx::MouseFlagsOf(c.buttons, c.modifiers));
        // Each case starts from a map without masks, so the count depends on its own press alone.
        model.ClearStates();
        int expected = 0;
        if (c.maskedRows >= 0)
            expected += 52;
        // A row has 52 nodes and a column 32. With both, the node where they cross counts once,
        // which gives 52 + 31 = 83.
        if (c.maskedCols >= 0)
            expected += 32 - (c.maskedRows >= 0 ? 1 : 0);
        // Run right after the press and again after the keys have been held for a while. The count
        // shows that no other node changed, the single states that the right row or column did.
        auto check = [&] {
            EXPECT_EQ(CountState(NODE_MASKED), expected);
            if (c.maskedRows >= 0) {
                EXPECT_EQ(model.State(20, 5), NODE_MASKED);
            }
            if (c.maskedCols >= 0) {
                EXPECT_EQ(model.State(7, 20), NODE_MASKED);
            }
            if (c.maskedRows >= 0 && c.maskedCols >= 0) {
                EXPECT_EQ(model.State(7, 5), NODE_MASKED);
            }
        };

        send_mouse(widget.get(), QEvent::MouseButtonPress, centre_of(7, 5), Qt::LeftButton,
                   c.buttons, c.modifiers);
        check();
        // Holding the keys: repaints, timer ticks and moves to other rows and
        // columns change nothing more.
        for (int i = 0; i < 5; ++i)
            widget->repaint();
        // Lets time pass for the widget's timer while the button is still down.
        Pause(50ms);
        // The pointer is now in column 8, row 6. If the toggle followed the pointer, that row or
        // column would be masked too and the count would change.
        send_mouse(widget.get(), QEvent::MouseMove, centre_of(8, 6), Qt::NoButton, c.buttons,
                   c.modifiers);
        widget->repaint();
        check();

        // The next press toggles back.
        send_mouse(widget.get(), QEvent::MouseButtonRelease, centre_of(7, 5), Qt::LeftButton,
                   c.buttons & ~Qt::LeftButton, c.modifiers);
        // Toggling is armed again by the release, so the same press now clears the nodes it had
        // masked. The cases without a toggle stay at 0.
        send_mouse(widget.get(), QEvent::MouseButtonPress, centre_of(7, 5), Qt::LeftButton,
                   c.buttons, c.modifiers);
        EXPECT_EQ(CountState(NODE_MASKED), 0);
        send_mouse(widget.get(), QEvent::MouseButtonRelease, centre_of(7, 5), Qt::LeftButton,
                   c.buttons & ~Qt::LeftButton, c.modifiers);
    }
}

TEST_F(MapWidgetTest, RenderedWidgetShowsTheModelAndTheHighlight) {
    widget->Configure(32, 52);
    Show();
    auto record = std::make_unique<MapData>();
    record->cols = 52;
    record->rows = 32;
    // The top of the range that Configure sets, so this cell is pure blue before the highlight
    // lightens it.
    record->value[4][6] = 18000;
    model.SetValues(*record);  // everything else 0: red on 10000..18000
    QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, centre_of(4, 6));

    // The cell covers 41..48 x 61..68 inside its outline; the label starts
    // at row 63. Logical pixels, at the screen's ratio.
    const int ratio = int(widget->devicePixelRatioF());
    // The image has the screen's ratio, so that render() and PaintTo produce pictures of the same
    // size, which can be compared pixel by pixel below.
    QImage image(QSize(WIDTH, HEIGHT) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    widget->render(&image);
    // y = 62 is inside the outline but just above the label, so the pixel shows bare fill: (0, 0,
    // 255) with 100 added to each channel, stopped at 255.
    EXPECT_EQ(image.pixel(46 * ratio, 62 * ratio), qRgb(100, 100, 255));  // blue, lightened
    EXPECT_EQ(image.pixel(48 * ratio, 78 * ratio), qRgb(255, 1, 0));      // the cell below
    EXPECT_EQ(image.pixel(45 * ratio, 60 * ratio), qRgb(100, 100, 100));  // grid line

    QImage painted;
    // The image is passed in empty and PaintTo gives it its size. The result has to equal what the
    // widget renders, highlight included.
    widget->PaintTo(&painted);
    EXPECT_EQ(painted, image);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::NoModifier, centre_of(4, 6));
}

// The picture has the screen's pixels (this test also runs with
// QT_SCALE_FACTOR=2): the same cells in logical pixels, the values printed
// with all the pixels there are, as the reference rendering prints them.
TEST_F(MapWidgetTest, PaintsAtTheScreensPixelRatio) {
    widget->resize(1200, 740);
    widget->Configure(32, 52);
    Show();
    const qreal ratio = widget->devicePixelRatioF();
    // The ratio is checked against a fixed number only when the scale factor is set to 2; in other
    // runs the test takes the ratio as it comes.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2")) {
        EXPECT_EQ(ratio, 2.0);
    }
    // Replaces the range 10000 to 18000 from Configure. The expected fill (255, 200, 0) of 14782
    // holds only when the range starts at 14000.
    model.SetRange(18000, 14000);
    auto record = std::make_unique<MapData>();
    record->cols = 52;
    record->rows = 32;
    for (int c = 0; c < 52; ++c)
        for (int r = 0; r < 32; ++r)
            record->value[c][r] = 16000;
    record->value[7][3] = 14782;
    model.SetValues(*record);

    QImage painted;
    widget->PaintTo(&painted);
    EXPECT_EQ(painted.devicePixelRatio(), ratio);
    EXPECT_EQ(painted.size(), QSize(1200, 740) * ratio);

    const MapGeometry geometry = map_geometry(1200, 740, 52, 32);
    const PixelRect inner = cell_inner_rect(geometry, 7, 3);
    const QImage cell = reference::LogicalCopy(
        painted, QRect(inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top));
    // An empty cell of the expected fill at the same ratio. The text is drawn on it, so its
    // smoothed edges blend with the right colour.
    QImage fill(cell.size(), QImage::Format_RGB32);
    fill.setDevicePixelRatio(ratio);
    fill.fill(QColor(255, 200, 0));
    EXPECT_EQ(reference::DifferingPixels(cell, reference::RenderText(fill, {0, 0}, QStringLiteral("14782"),
                                                                 value_font_size(geometry), QColor(0, 55, 255))),
              0);
}

TEST_F(MapWidgetTest, RepaintsOnlyWhatChangedAtMostOncePerFrame) {
    widget->Configure(32, 52);
    Show();
    // Showing and activating the window paints once or twice.
    uint64_t settled = 0;
    // The check compares the count with the one from the previous poll 100 ms earlier and then
    // remembers it. It becomes true after one quiet interval and leaves the final count in
    // settled, which the checks below use as their base.
    ASSERT_TRUE(WaitFor(
        "the paints of showing the window to stop for 100 ms",
        [&] {
            const uint64_t paints = widget->paintCount();
            const bool unchanged = paints == settled;
            settled = paints;
            return unchanged;
        },
        2s, 100ms));
    Pause(300ms);
    EXPECT_EQ(widget->paintCount(), settled) << "nothing changed";
    // With nothing to draw, the timer has fallen back to its idle interval.
    EXPECT_EQ(widget->tickIntervalMs(), MapUIEx::IDLE_TICK_MS);

    // Moving the pointer without a drawing mode shows nothing new.
    for (int x = 0; x < 200; x += 10)
        send_mouse(widget.get(), QEvent::MouseMove, QPoint(x, 50), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
    Pause(100ms);
    EXPECT_EQ(widget->paintCount(), settled);

    // New data shows without anyone asking for a repaint.
    auto record = std::make_unique<MapData>();
    record->cols = 52;
    record->rows = 32;
    // No repaint or update is called here: the widget has to notice the change in the model by
    // itself.
    model.SetValues(*record);
    ASSERT_TRUE(WaitFor("a paint of the new data", [&] { return widget->paintCount() > settled; }));

    // So does a drawing mode under the pointer.
    const uint64_t beforeHover = widget->paintCount();
    // Shift without a button selects the row mode, so this move changes the picture, unlike the
    // plain moves above.
    send_mouse(widget.get(), QEvent::MouseMove, centre_of(3, 3), Qt::NoButton, Qt::NoButton,
               Qt::ShiftModifier);
    ASSERT_TRUE(
        WaitFor("a paint of the hover", [&] { return widget->paintCount() > beforeHover; }));

    // Data changing at every tick is drawn no more often than a display shows.
    QElapsedTimer clock;
    clock.start();
    const uint64_t beforeStream = widget->paintCount();
    while (clock.elapsed() < 500) {
        record->value[0][0] += 1;
        model.SetValues(*record);
        // Runs the event loop for about a millisecond, so that the widget's timer and paints get
        // their turn between two writes.
        QTest::qWait(1);
    }
    const uint64_t paints = widget->paintCount() - beforeStream;
    // While data keeps changing, the timer runs at its working interval instead of the idle one.
    EXPECT_EQ(widget->tickIntervalMs(), MapUIEx::TICK_MS);
    EXPECT_GT(paints, 0u);
    // The quotient is the number of full paint intervals that fit into the elapsed time. The 2
    // leaves room for a paint at either end of the period.
    EXPECT_LE(paints, uint64_t(clock.elapsed() / MapUIEx::MIN_PAINT_INTERVAL_MS + 2));
}

TEST_F(MapWidgetTest, PaintsWhileAWorkerWritesTheModel) {
    // The touch coverage test's hand-over: records, states and ranges written
    // from another thread while the window paints and the operator toggles.
    widget->Configure(32, 52);
    Show();
    std::atomic<bool> stop{false};
    // The worker writes this once, after its loop, and the test reads it after join(), so it needs
    // no lock.
    auto last = std::make_unique<MapData>();
    // The worker and the window use the model at the same time and neither takes a lock here, so
    // the model has to do its own locking. No ASSERT may stand between this line and join():
    // leaving the test with a thread still running would end the program.
    std::thread worker([&] {
        auto record = std::make_unique<MapData>();
        record->cols = 52;
        record->rows = 32;
        for (int i = 0; !stop; ++i) {
            model.ResetReference();
            // The index pair walks diagonally through the map as i grows, and the values run from
            // -500 to 499, inside the range set below.
            record->value[i % 52][i % 32] = -500 + i % 1000;
            record->state[i % 52][i % 32] = NODE_TOUCHED;
            model.SetRange(500, -500);
            model.SetValues(*record);
            model.SetStates(*record);
            model.GetRangeFlags();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        *last = *record;
    });
    QElapsedTimer clock;
    clock.start();
    // The window's side of the contest: Shift and left button toggle row 5 while the worker
    // overwrites the states, and qWait lets the widget tick and paint.
    while (clock.elapsed() < 300) {
        send_mouse(widget.get(), QEvent::MouseButtonPress, centre_of(7, 5), Qt::LeftButton,
                   Qt::LeftButton, Qt::ShiftModifier);
        send_mouse(widget.get(), QEvent::MouseButtonRelease, centre_of(7, 5), Qt::LeftButton,
                   Qt::NoButton, Qt::ShiftModifier);
        QTest::qWait(5);
    }
    stop = true;
    // After this the worker is gone, so last is complete and the model no longer changes.
    worker.join();

    // The last record shows whole.
    auto live = Live();
    // Compares values only. The states may differ from the record, because the presses above
    // toggled row 5.
    for (int c = 0; c < 52; ++c)
        for (int r = 0; r < 32; ++r) {
            ASSERT_EQ(live->value[c][r], last->value[c][r]) << c << "," << r;
        }
    // Cell (0, 1) is never written by the worker: i % 52 == 0 needs an even i and i % 32 == 1 an
    // odd one. Its value stays 0, the middle of the range, and without a hatch it shows the plain
    // palette colour.
    const Rgb colour = map_value_color(last->value[0][1], -500, 500);
    ASSERT_EQ(live->state[0][1], NODE_NORMAL);  // i % 52 == 0 and i % 32 == 1 never meet
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB32);
    widget->render(&image);
    // The cell covers x 0 to 9 and y 10 to 19, so (8, 18) is near its bottom right corner, inside
    // the fill.
    EXPECT_EQ(image.pixel(8, 18), qRgb(colour.r, colour.g, colour.b));
}

}  // namespace
}  // namespace quillfen
