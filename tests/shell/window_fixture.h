// The station's real main window against an emulated board, for the window
// tests: the board goes on the bus first, then the window opens on a station
// core of its own, configured as the program configures it at start-up (but
// without the single-instance lock, so that tests run side by side).
#pragma once

#include "shell/quillfen_dlg.h"
#include "shell/resource_ids.h"
#include "tests/support/emulated_board.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_waits.h"

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace quillfen::testing {

// The report texts as the log shows them: one "\n" per "\r\n".
inline QString Shown(const char *reportText) {
    return QString::fromUtf8(reportText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

using namespace std::chrono_literals;

class MainWindowTest : public ::testing::Test {
protected:
    // The window reads the user's station configuration: a label prompt or a
    // line's database configured there would change what a press does (a
    // modal prompt would hold the test inside the press). Each test starts
    // from none; a test may set its own before Open.
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        qunsetenv("QUILLFEN_LINE_DATABASE");
    }

    // Puts the board on the bus and opens the window, which connects.
    void Open(boardsim::BoardConfig config = {}) {
        // Each test's runs are recorded in a store of its own.
        if (qEnvironmentVariableIsEmpty("QUILLFEN_RECORDS"))
            qputenv("QUILLFEN_RECORDS", records.filePath(QStringLiteral("records.sqlite")).toUtf8());
        board = std::make_unique<EmulatedBoard>(std::move(config));
        OpenWindow();
        ASSERT_TRUE(WindowExposed(window.get()));
    }
    // A window on the board already on the bus, with the configuration as it
    // stands now.
    void OpenWindow() {
        window =
            std::make_unique<CQuillfenDlg>(read_station_config(), StationCore::Instance::Unchecked);
        window->show();
    }
    // The window's station record: the connection it made.
    StationContext &Station() { return window->Core().Context(); }

    void TearDown() override {
        StopARunStillGoing();
        window.reset();
    }

    // A run still going when a test ends (its wait failed, or it left the
    // run going) is stopped as closing the window stops it, at its next test
    // or reading cycle, while the window keeps serving its calls. The
    // window's own close would wait for it without end; a run that does not
    // stop within the budget ends the test program, with the state.
    void StopARunStillGoing() {
        if (!window || window->Runs().WaitForWorker(0ms))
            return;
        window->Runs().RequestStop();
        const auto stopped = WaitFor(
            "the run still going at the end of the test to stop",
            [&] { return window->Runs().WaitForWorker(0ms); }, 30s);
        if (!stopped)
            StopTheTestProgram(stopped.message());
    }

    // Handles window events until check() holds; a failure says what was
    // awaited and the window's state.
    ::testing::AssertionResult WaitFor(const std::string &what, const std::function<bool()> &check,
                                       Millis plain = 30s) {
        return quillfen::testing::WaitFor(what, check, plain, [this] { return Describe(); });
    }

    // The window as a failed wait or the watchdog reports it.
    QString Describe() {
        if (!window)
            return QStringLiteral("no window open");
        QStringList lines;
        lines << QStringLiteral("title: ") + window->windowTitle();
        lines << QStringLiteral("run going: ") + (window->Runs().IsRunning() ? "yes" : "no") +
                     QStringLiteral(", worker alive: ") +
                     (window->Runs().WaitForWorker(0ms) ? "no" : "yes");
        lines << QStringLiteral("Test button: ") +
                     (TestButton()->isEnabled() ? "enabled" : "disabled") +
                     (TestButton()->hasFocus() ? ", focused" : "");
        if (QWidget *modal = QApplication::activeModalWidget())
            lines << QStringLiteral("modal window open: ") + modal->metaObject()->className() +
                         " \"" + modal->windowTitle() + "\"";
        if (board && board->board().config().present)
            lines << QStringLiteral("board: %1 exchanges, %2 reading cycles of test 7")
                         .arg(board->exchanges())
                         .arg(Streams());
        const QStringList log = Log().split('\n', Qt::SkipEmptyParts);
        const int shown = std::min<int>(log.size(), 12);
        lines << QStringLiteral("log, last %1 of %2 lines with text:").arg(shown).arg(log.size());
        for (int i = log.size() - shown; i < log.size(); ++i)
            lines << QStringLiteral("  | ") + log[i];
        return lines.join('\n');
    }

    QWidget *Item(int id) { return window->GetDlgItem(id); }
    QPushButton *TestButton() { return static_cast<QPushButton *>(Item(IDC_BTN_TEST)); }
    QString Log() { return window->LogPane().toPlainText(); }
    bool LogHas(const char *text) { return Log().contains(Shown(text)); }
    void Press(int id) { QTest::mouseClick(Item(id), Qt::LeftButton); }

    // The format of the first character of the first place text shows in the log.
    QTextCharFormat FormatOf(const char *text) {
        const int at = Log().indexOf(Shown(text).trimmed());
        EXPECT_GE(at, 0) << text;
        QTextCursor cursor(window->LogPane().document());
        cursor.setPosition(at + 1);
        return cursor.charFormat();
    }

    // Nodes the map shows as touched.
    int TouchedNodes() {
        const MapModel &model = window->MapView().model();
        int touched = 0;
        for (int c = 0; c < model.Cols(); ++c)
            for (int r = 0; r < model.Rows(); ++r)
                touched += model.State(c, r) == NODE_TOUCHED ? 1 : 0;
        return touched;
    }

    // Reading cycles of the touch coverage test the board has served.
    long Streams() {
        return board->board().with_stream([](boardsim::DeltaStream &s) { return s.streams(); });
    }

    QApplication &application = Application();
    QTemporaryDir configHome;
    QTemporaryDir records;
    std::unique_ptr<EmulatedBoard> board;
    std::unique_ptr<CQuillfenDlg> window;
    // The watchdog's view of a test stuck outside a wait.
    WindowStateReport stateReport{[this] { return Describe(); }};
};

// A board whose corner node never reads as touched: test 7 waits for ever.
inline boardsim::BoardConfig BoardWithADeadCorner() {
    boardsim::BoardConfig config;
    config.stream.dead_regions = {{0, 0, 0, 0}};
    return config;
}

}  // namespace quillfen::testing
