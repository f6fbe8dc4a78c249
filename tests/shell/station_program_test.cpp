// The real station program on an X server, against the simulated board: it
// starts connected, a click on Test starts a run, and the run goes through
// to the touch coverage test and its verdict. Input comes from xdotool; the
// report is read back through the clipboard, as an operator would copy it.
//
// Run under xvfb-run by CTest. Leaves a screenshot of the window after the
// run in the build tree.
#include "tests/support/qt_waits.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using quillfen::testing::Pause;
using quillfen::testing::WaitFor;

// Controls of the window as it first appears: the template positions, in
// client pixels below the menu bar.
const QRect TEST_BUTTON(11, 347, 494, 53);
const QRect LOG_PANE(11, 410, 599, 179);
const int CLIENT_HEIGHT = 597;

QString Xdotool(const QStringList &arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

class StationProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run this test under xvfb-run";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "xdotool is missing: scripts/setup.sh installs it";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the station uses the X server
        station.setProcessEnvironment(environment);
        station.setProcessChannelMode(QProcess::ForwardedChannels);
        station.start(QStringLiteral(QUILLFEN_SIM), {QStringLiteral("--"), QStringLiteral(QUILLFEN_PROGRAM)});
        ASSERT_TRUE(station.waitForStarted());
    }
    void TearDown() override {
        if (station.state() != QProcess::NotRunning) {
            station.terminate();  // quillfen-sim hands it on to the station
            if (!station.waitForFinished(10000))
                station.kill();
        }
    }

    // Clicks at a point of the window's client area.
    void Click(const QPoint &client) {
        const QPoint at = origin + QPoint(client.x(), client.y() + menuHeight);
        Xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    // The log's text, copied out with Ctrl+A, Ctrl+C.
    QString CopyLog() {
        Click(LOG_PANE.center());
        Xdotool({"key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
        QGuiApplication::processEvents();
        return QGuiApplication::clipboard()->text();
    }

    QProcess station;
    QString window;
    QPoint origin;
    int menuHeight = 0;
};

TEST_F(StationProgram, ConnectsRunsTheSevenTestsAndShowsTheVerdict) {
    ASSERT_TRUE(WaitFor(
        "a station window with a firmware title",
        [&] {
            window = Xdotool({"search", "--name", "^TarnwickPlus"}).section('\n', 0, 0);
            return !window.isEmpty();
        },
        20s,
        [&] {
            return station.state() == QProcess::Running
                       ? QStringLiteral("quillfen-sim and the station are running")
                       : QStringLiteral("quillfen-sim has ended, status %1")
                             .arg(station.exitCode());
        },
        200ms));
    EXPECT_EQ(Xdotool({"getwindowname", window}), QStringLiteral("TarnwickPlus(FW=1.0[F=A2 V=00 B=AA]) - 设备已经连接"));

    // X, Y, WIDTH and HEIGHT of the window.
    QMap<QString, int> geometry;
    for (const QString &line : Xdotool({"getwindowgeometry", "--shell", window}).split('\n'))
        geometry[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    origin = QPoint(geometry["X"], geometry["Y"]);
    menuHeight = geometry["HEIGHT"] - CLIENT_HEIGHT;
    ASSERT_GT(menuHeight, 0);

    Click(TEST_BUTTON.center());
    QString log;
    const auto logRead = [&] { return QStringLiteral("the log reads:\n") + log; };
    EXPECT_TRUE(WaitFor(
        "the run to reach test 7",
        [&] {
            log = CopyLog();
            return log.contains(QStringLiteral("7.信号变化读取（手指触摸，看所有的格子能否通过）"));
        },
        60s, logRead, 1000ms));
    EXPECT_TRUE(WaitFor(
        "the verdict",
        [&] {
            log = CopyLog();
            return log.contains(QStringLiteral("此块板子是好的，可以出货！"));
        },
        90s, logRead, 2000ms));
    EXPECT_TRUE(log.startsWith(QStringLiteral("[此次样品测试时间是: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("7.信号变化读取:通过")));

    // A larger window for the picture: the layout rule takes over. The log
    // shows a few more of its lines; the focus goes back to the Test button,
    // so it shows no selection.
    Xdotool({"windowmove", "--sync", window, "0", "0"});
    Xdotool({"windowsize", "--sync", window, "1200", "800"});
    origin = QPoint(0, 0);
    Click(QPoint(600, 800 - menuHeight - 100));
    Xdotool({"click", "4"});  // the wheel, one step up
    Xdotool({"key", "shift+Tab"});
    Xdotool({"mousemove", "0", "0"});
    Pause(500ms);  // the window repaints after the move
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window.toULongLong());
    EXPECT_EQ(shot.size(), QSize(1200, 800));
    EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_PATH)));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The station records its run beside the test, not in the user's store.
    QTemporaryDir records;
    qputenv("QUILLFEN_RECORDS", records.filePath(QStringLiteral("records.sqlite")).toUtf8());
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
