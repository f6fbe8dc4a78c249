// The main window against an emulated board: start-up with and without a
// board, runs pressed through the Test and Force-stop buttons, device
// arrival and removal, closing during a run, the layout rule and the About box.
#include "shell/about_dlg.h"
#include "tests/shell/window_fixture.h"
#include "tests/support/expected_report.h"

#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <chrono>

namespace quillfen::testing {
namespace {

const char *const HEADING_1 = expected::HEADINGS[0];
const char *const PASS_1 = expected::PASS_LINES[0];
const char *const HEADING_2 = expected::HEADINGS[1];
const char *const FAIL_2 = expected::FAIL_LINES[1];
const char *const HEADING_3 = expected::HEADINGS[2];
const char *const HEADING_7 = expected::HEADINGS[6];
const char *const PASS_7 = expected::PASS_LINES[6];
const char *const FAIL_7 = expected::FAIL_LINES[6];
const char *const ADVICE = expected::ADVICE_HEADER;
using expected::NOTICE;
using expected::VERDICT;
const char NOT_CONNECTED[] = "TarnwickPro - 未找到设备";

struct Look {
    bool bold;
    QColor colour;
    double points;
};

void ExpectLook(const QTextCharFormat &format, const Look &look) {
    EXPECT_EQ(format.fontWeight() == QFont::Bold, look.bold);
    EXPECT_FALSE(format.fontItalic());
    EXPECT_FALSE(format.fontUnderline());
    EXPECT_EQ(format.foreground().color(), look.colour);
    EXPECT_DOUBLE_EQ(format.fontPointSize(), look.points);
    EXPECT_EQ(format.fontFamilies().toStringList(), QStringList{"Arial"});
}

const Look HEADER{false, QColor(0, 0, 155), 10};
const Look HEADING{true, QColor(100, 100, 200), 10};
const Look PASS{true, QColor(100, 200, 100), 10};
const Look FAIL{true, QColor(255, 100, 100), 10};
const Look ADVICE_LOOK{false, QColor(0, 0, 0), 10};
const Look VERDICT_LOOK{true, QColor(100, 155, 100), 20};
const Look NOTICE_LOOK{true, QColor(155, 100, 100), 20};

using MainWindow = MainWindowTest;

TEST_F(MainWindow, StartsConnectedWithTheFirmwareTitleAndAConfiguredMap) {
    boardsim::BoardConfig config;
    config.controller.version = 0x21;
    config.controller.variant_id = 0x0B;
    config.controller.build = 0x5C;
    Open(config);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("TarnwickPlus(FW=2.1[F=A2 V=0B B=5C]) - 设备已经连接"));
    EXPECT_FALSE(window->windowIcon().isNull());
    // The map has taken the placeholder's place, sized to the 32 x 52 matrix.
    EXPECT_EQ(Item(IDC_MAP_VIEW), &window->MapView());
    EXPECT_TRUE(window->MapView().attached());
    EXPECT_TRUE(window->MapView().isVisible());
    EXPECT_EQ(window->MapView().model().Rows(), 32);
    EXPECT_EQ(window->MapView().model().Cols(), 52);
    EXPECT_EQ(Log(), QString());
    EXPECT_TRUE(TestButton()->isEnabled());
    EXPECT_TRUE(TestButton()->hasFocus());
    EXPECT_EQ(TestButton()->text(), QStringLiteral("测试"));
    EXPECT_EQ(static_cast<QPushButton *>(Item(IDC_BTN_FORCE_STOP))->text(), QStringLiteral("强制终止测试"));
}

TEST_F(MainWindow, StartsWithoutABoardAsNotConnected) {
    boardsim::BoardConfig config;
    config.present = false;
    Open(config);

    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(NOT_CONNECTED));
    EXPECT_EQ(Log(), QString());
    EXPECT_TRUE(TestButton()->isEnabled());
    // The map area stays the blank placeholder.
    EXPECT_FALSE(window->MapView().attached());
    EXPECT_FALSE(window->MapView().isVisible());
    EXPECT_TRUE(Item(IDC_MAP_VIEW)->isVisible());
    EXPECT_EQ(window->MapView().model().Rows(), 0);
    EXPECT_EQ(window->MapView().model().Cols(), 0);
}

TEST_F(MainWindow, AFullRunPressedThroughTheTestButtonPassesEveryTestAndGivesTheVerdict) {
    Open();
    // Whether the Test button could be pressed when the verdict appeared.
    bool enabledAtVerdict = false;
    QObject::connect(window->LogPane().document(), &QTextDocument::contentsChanged, [&] {
        if (Log().contains(Shown(VERDICT).trimmed()))
            enabledAtVerdict = TestButton()->isEnabled();
    });

    Press(IDC_BTN_TEST);
    ASSERT_TRUE(WaitFor(
        "the run to disable the Test button", [&] { return !TestButton()->isEnabled(); }, 5s));
    ASSERT_TRUE(WaitFor(
        "the verdict", [&] { return LogHas(VERDICT); }, 120s));
    ASSERT_TRUE(WaitFor("the run to end", [&] { return !window->Runs().IsRunning(); }));

    const QString log = Log();
    EXPECT_TRUE(log.startsWith(QStringLiteral("[此次样品测试时间是: "))) << log;
    ExpectLook(FormatOf("[此次样品测试时间是"), HEADER);
    int previous = -1;
    for (const char *line : expected::PASS_LINES) {
        SCOPED_TRACE(line);
        const int at = log.indexOf(Shown(line).trimmed());
        EXPECT_GT(at, previous);
        previous = at;
        ExpectLook(FormatOf(line), PASS);
    }
    ExpectLook(FormatOf(HEADING_1), HEADING);
    ExpectLook(FormatOf(HEADING_7), HEADING);
    ExpectLook(FormatOf(VERDICT), VERDICT_LOOK);
    EXPECT_TRUE(log.endsWith(Shown(PASS_7) + Shown(VERDICT))) << log;
    EXPECT_TRUE(enabledAtVerdict);
    EXPECT_TRUE(TestButton()->isEnabled());
    // Every node touched: the map shows each one as a touched node.
    EXPECT_TRUE(window->MapView().model().AllNodesHaveState(NODE_TOUCHED));
    // The run's scroll requests reached the pane: the verdict is in view.
    const QScrollBar *bar = window->LogPane().verticalScrollBar();
    EXPECT_TRUE(WaitFor(
        "the log scrolled to its end",
        [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5s))
        << bar->value() << " of " << bar->maximum();
}

// The run disables the Test button it was started with; the focus must not
// pass on to the log pane, where the report would show selected and the next
// key would replace it. The pane takes the focus when it is clicked into.
TEST_F(MainWindow, ARunStartedWithTheMouseLeavesTheReportUnselectedAndKeysChangeNothing) {
    Open();
    CCXRichEditCtrl &pane = window->LogPane();
    auto shownSelected = [&] { return pane.hasFocus() && pane.textCursor().hasSelection(); };
    Press(IDC_BTN_TEST);
    ASSERT_TRUE(TestButton()->hasFocus());
    ASSERT_TRUE(WaitFor("test 1 to pass", [&] { return LogHas(PASS_1); }));
    EXPECT_FALSE(TestButton()->isEnabled());
    EXPECT_FALSE(pane.hasFocus());
    // Neither edits the report nor presses Force stop.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return})
        QTest::keyClick(window->windowHandle(), key);

    ASSERT_TRUE(WaitFor(
        "the verdict or the notice", [&] { return LogHas(VERDICT) || LogHas(NOTICE); }, 120s));
    ASSERT_TRUE(WaitFor("the run to end", [&] { return !window->Runs().IsRunning(); }));
    EXPECT_TRUE(Log().startsWith(QStringLiteral("[此次样品测试时间是: "))) << Log();
    EXPECT_TRUE(Log().endsWith(Shown(PASS_7) + Shown(VERDICT))) << Log();
    EXPECT_FALSE(shownSelected());
    const QString report = Log();
    for (Qt::Key key : {Qt::Key_X, Qt::Key_Delete, Qt::Key_Backspace})
        QTest::keyClick(window->windowHandle(), key);
    EXPECT_EQ(Log(), report);
    EXPECT_TRUE(TestButton()->hasFocus());  // back where the run found it

    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(pane.hasFocus());
}

TEST_F(MainWindow, ARunOnABoardOfAnotherFamilyStopsAtTest2WithItsAdvice) {
    boardsim::BoardConfig config;
    config.controller.family_id = 0xA1;
    Open(config);
    Press(IDC_BTN_TEST);
    ASSERT_TRUE(WaitFor("test 2 to fail", [&] { return LogHas(FAIL_2); }));
    ASSERT_TRUE(WaitFor("the run to end", [&] { return !window->Runs().IsRunning(); }));

    const QString log = Log();
    EXPECT_TRUE(log.endsWith(Shown(FAIL_2))) << log;
    EXPECT_LT(log.indexOf(Shown(PASS_1)), log.indexOf(Shown(HEADING_2)));
    EXPECT_LT(log.indexOf(Shown(HEADING_2)), log.indexOf(Shown(ADVICE)));
    EXPECT_FALSE(LogHas(HEADING_3));
    ExpectLook(FormatOf(ADVICE), ADVICE_LOOK);
    ExpectLook(FormatOf(FAIL_2), FAIL);
    EXPECT_TRUE(TestButton()->isEnabled());  // the advice enabled it
}

TEST_F(MainWindow, ForceStopDuringTheTouchTestEndsTheRunWithTheNotice) {
    Open(BoardWithADeadCorner());
    Press(IDC_BTN_TEST);
    ASSERT_TRUE(WaitFor(
        "test 7 reading", [&] { return LogHas(HEADING_7) && Streams() > 2; }, 60s));
    EXPECT_FALSE(TestButton()->isEnabled());

    Press(IDC_BTN_FORCE_STOP);  // returns after its one-second pause and the notice
    ASSERT_TRUE(WaitFor(
        "the stopped run to end", [&] { return !window->Runs().IsRunning(); }, 5s));
    const QString log = Log();
    EXPECT_TRUE(log.endsWith(Shown(HEADING_7) + Shown(NOTICE))) << log;
    EXPECT_FALSE(LogHas(PASS_7));
    EXPECT_FALSE(LogHas(FAIL_7));
    ExpectLook(FormatOf(NOTICE), NOTICE_LOOK);
    EXPECT_TRUE(TestButton()->isEnabled());
    // The run stopped reading.
    const long streams = Streams();
    Pause(300ms);
    EXPECT_EQ(Streams(), streams);
}

TEST_F(MainWindow, UnplugAndReplugFollowTheBoard) {
    Open();
    window->LogPane().AppendText("earlier report\r\n", false, false, false, Qt::black, 200, "Arial");
    TestButton()->setEnabled(false);

    board->usb().unplug();
    ASSERT_TRUE(WaitFor("the not-connected title",
                        [&] { return window->windowTitle() == QString::fromUtf8(NOT_CONNECTED); }));
    EXPECT_EQ(window->MapView().model().Rows(), 0);
    EXPECT_EQ(window->MapView().model().Cols(), 0);
    EXPECT_EQ(Log(), QString());
    EXPECT_TRUE(TestButton()->isEnabled());
    EXPECT_TRUE(window->MapView().isVisible());  // still bound, drawing no cells

    window->LogPane().AppendText("while unplugged\r\n", false, false, false, Qt::black, 200, "Arial");
    board->usb().replug();
    ASSERT_TRUE(WaitFor("the connected title", [&] {
        return window->windowTitle() == QStringLiteral("TarnwickPlus(Firmware Version 1.0) - 设备已经连接");
    }));
    EXPECT_EQ(window->MapView().model().Rows(), 32);
    EXPECT_EQ(window->MapView().model().Cols(), 52);
    EXPECT_EQ(Log(), QString());

    // The new connection works: a run gets through test 1 on it.
    Press(IDC_BTN_TEST);
    EXPECT_TRUE(WaitFor("test 1 to pass", [&] { return LogHas(PASS_1); }));
}

TEST_F(MainWindow, ADeviceEventDuringARunWaitsForTheRunToEnd) {
    Open(BoardWithADeadCorner());
    const QString startTitle = window->windowTitle();
    Press(IDC_BTN_TEST);
    ASSERT_TRUE(WaitFor(
        "test 7 reading", [&] { return LogHas(HEADING_7) && Streams() > 2; }, 60s));
    TouchDevice *runDevice = Station().Device();

    // Another USB device arrives while test 7 is reading.
    boardsim::BoardConfig otherConfig;
    otherConfig.usb.vendor_id = 0x046D;
    otherConfig.usb.product_id = 0xC077;
    boardsim::Board other(otherConfig);
    boardsim::UsbfsDevice otherUsb(other);
    const long streamsAtEvent = Streams();
    Pause(1000ms);  // time for the event to reach the window

    // The run kept its device and went on reading; the window did not reconnect.
    EXPECT_EQ(Station().Device(), runDevice);
    EXPECT_TRUE(WaitFor("test 7 to go on reading", [&] { return Streams() > streamsAtEvent; }));
    EXPECT_EQ(window->windowTitle(), startTitle);
    EXPECT_TRUE(LogHas(HEADING_7));

    // Once the run has ended, the event is acted on; the run's report and
    // the map's marks stay.
    Press(IDC_BTN_FORCE_STOP);
    EXPECT_TRUE(WaitFor("the connected title", [&] {
        return window->windowTitle() == QStringLiteral("TarnwickPlus(Firmware Version 1.0) - 设备已经连接");
    }));
    EXPECT_TRUE(Log().endsWith(Shown(HEADING_7) + Shown(NOTICE))) << Log();
    EXPECT_GT(TouchedNodes(), 0);
    EXPECT_TRUE(TestButton()->isEnabled());
}

// A device event during a run that then ends by itself: the board unplugged
// during the touch test (the run fails it), or another USB device plugged in
// during a passing run. The event is handled when the run ends: the title,
// the connection and the map's size follow it, the report stays whole.
TEST_F(MainWindow, AnEventHandledAtTheEndOfARunKeepsTheRunsReport) {
    struct Case {
        const char *what;
        bool unplugBoard;
        const char *lastLines;
        const char *title;
        int rows, cols;
    };
    const Case cases[] = {
        {"board unplugged in test 7", true, FAIL_7, NOT_CONNECTED, 0, 0},
        {"another device plugged in", false, VERDICT, "TarnwickPlus(Firmware Version 1.0) - 设备已经连接", 32, 52},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        Press(IDC_BTN_TEST);
        ASSERT_TRUE(WaitFor(
            "test 7 reading", [&] { return LogHas(HEADING_7) && Streams() > 2; }, 60s));
        std::unique_ptr<boardsim::Board> other;
        std::unique_ptr<boardsim::UsbfsDevice> otherUsb;
        if (c.unplugBoard) {
            board->usb().unplug();
        } else {
            boardsim::BoardConfig otherConfig;
            otherConfig.usb.vendor_id = 0x046D;
            otherConfig.usb.product_id = 0xC077;
            other = std::make_unique<boardsim::Board>(otherConfig);
            otherUsb = std::make_unique<boardsim::UsbfsDevice>(*other);
        }
        ASSERT_TRUE(WaitFor(
            "the run's last lines", [&] { return LogHas(c.lastLines); }, 120s));
        EXPECT_TRUE(WaitFor("the title after the event",
                            [&] { return window->windowTitle() == QString::fromUtf8(c.title); }));
        EXPECT_FALSE(window->Runs().IsRunning());
        Pause(500ms);  // the event may reach the window only after the run has ended

        EXPECT_TRUE(Log().startsWith(QStringLiteral("[此次样品测试时间是: "))) << Log();
        EXPECT_TRUE(Log().endsWith(Shown(c.lastLines))) << Log();
        EXPECT_EQ(window->MapView().model().Rows(), c.rows);
        EXPECT_EQ(window->MapView().model().Cols(), c.cols);
        if (!c.unplugBoard) {
            EXPECT_TRUE(window->MapView().model().AllNodesHaveState(NODE_TOUCHED));
        }
        EXPECT_TRUE(TestButton()->isEnabled());
        otherUsb.reset();
        other.reset();
        TearDown();
    }
}

// Closing while the worker is in its first panel calls (it may be waiting for
// the window thread right then), and while test 7 reads.
TEST_F(MainWindow, ClosingTheWindowDuringARunStopsTheRunFirst) {
    for (bool atTest7 : {false, true}) {
        SCOPED_TRACE(atTest7 ? "during test 7" : "right after the press");
        Open(BoardWithADeadCorner());
        Press(IDC_BTN_TEST);
        if (atTest7) {
            ASSERT_TRUE(WaitFor(
                "test 7 reading", [&] { return LogHas(HEADING_7) && Streams() > 2; }, 60s));
        }

        const auto start = std::chrono::steady_clock::now();
        window->close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(10s));
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->Runs().IsRunning());
        EXPECT_TRUE(window->Runs().WaitForWorker(0ms));

        // The worker is gone: nothing reads the board any more, and the
        // window goes away safely.
        const long streams = Streams();
        Pause(300ms);
        EXPECT_EQ(Streams(), streams);
        TearDown();
    }
}

TEST_F(MainWindow, TheLayoutRuleFollowsTheClientArea) {
    Open();
    // As created, the controls stand where the template puts them.
    EXPECT_EQ(Item(IDC_BTN_TEST)->geometry(), QRect(11, 347, 494, 53));
    EXPECT_EQ(Item(IDC_LOG_PANE)->geometry(), QRect(11, 410, 599, 179));
    EXPECT_EQ(window->ClientArea()->size(), QSize(620, 597));

    const int menuHeight = window->height() - window->ClientArea()->height();
    window->resize(400, 300 + menuHeight);
    ASSERT_TRUE(WaitFor(
        "the client area at 400 x 300",
        [&] { return window->ClientArea()->size() == QSize(400, 300); }, 5s));
    EXPECT_EQ(Item(IDC_MAP_VIEW)->geometry(), QRect(10, 10, 380, 30));
    EXPECT_EQ(Item(IDC_BTN_TEST)->geometry(), QRect(10, 45, 280, 60));
    EXPECT_EQ(Item(IDC_BTN_FORCE_STOP)->geometry(), QRect(295, 45, 100, 60));
    EXPECT_EQ(Item(IDC_LOG_PANE)->geometry(), QRect(10, 110, 385, 180));
    // The client area lies below the menu bar.
    EXPECT_GE(window->ClientArea()->y(), window->findChild<QMenuBar *>()->height());
}

TEST_F(MainWindow, TheInfoMenuItemOpensTheAboutBox) {
    Open();
    const QString title = window->windowTitle();
    QAction *info = nullptr;
    for (QAction *menu : window->findChild<QMenuBar *>()->actions())
        if (menu->text() == QStringLiteral("&About"))
            for (QAction *item : menu->menu()->actions())
                if (item->text() == QStringLiteral("&Info"))
                    info = item;
    ASSERT_NE(info, nullptr);

    QStringList texts;
    QSize picture;
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<CAboutDlg *>(QApplication::activeModalWidget());
        if (about == nullptr)
            return;
        opened = true;
        EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 Quillfen"));
        for (QLabel *label : about->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                texts << label->text();
            else if (!label->pixmap().isNull() && label->pixmap().width() > 100)
                picture = label->pixmap().size();
        }
        about->accept();
    });
    info->trigger();

    EXPECT_TRUE(opened);
    EXPECT_TRUE(texts.contains(QStringLiteral("Corvelle，1.1 版")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Build: 2019-07-28")));
    EXPECT_EQ(texts.size(), 3);  // and the legal notice
    EXPECT_EQ(picture, QSize(380, 420));
    EXPECT_EQ(window->windowTitle(), title);
}

}  // namespace
}  // namespace quillfen::testing
