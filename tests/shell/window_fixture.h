// The station's real main window against an emulated board, for the window
// tests: the board goes on the bus first, then the window opens on its own
// StationContext, as the program does at start-up.
#pragma once

#include "shell/quillfen_dlg.h"
#include "shell/resource_ids.h"
#include "tests/support/qt_application.h"
#include "tests/support/emulated_board.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillfen::testing {

// Handles window events until check() holds; false when the time runs out.
inline bool WaitFor(const std::function<bool()> &check, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The report texts as the log shows them: one "\n" per "\r\n".
inline QString Shown(const char *reportText) {
    return QString::fromUtf8(reportText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class MainWindowTest : public ::testing::Test {
protected:
    // Puts the board on the bus and opens the window, which connects.
    void Open(boardsim::BoardConfig config = {}) {
        // Each test's runs are recorded in a store of its own.
        if (qEnvironmentVariableIsEmpty("QUILLFEN_RECORDS"))
            qputenv("QUILLFEN_RECORDS", records.filePath(QStringLiteral("records.sqlite")).toUtf8());
        board = std::make_unique<EmulatedBoard>(std::move(config));
        window = std::make_unique<CQuillfenDlg>(station);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        window.reset();
        station.Disconnect();
        connection_release(station.connection);
        station.connection = nullptr;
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
    QTemporaryDir records;
    std::unique_ptr<EmulatedBoard> board;
    StationContext station;
    std::unique_ptr<CQuillfenDlg> window;
};

// A board whose corner node never reads as touched: test 7 waits for ever.
inline boardsim::BoardConfig BoardWithADeadCorner() {
    boardsim::BoardConfig config;
    config.stream.dead_regions = {{0, 0, 0, 0}};
    return config;
}

}  // namespace quillfen::testing
