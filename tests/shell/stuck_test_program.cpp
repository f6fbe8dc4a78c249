// Window tests that never end, for waits_test.cpp to watch the watchdog stop
// them. Built with a limit of WATCHDOG_MARGIN + 2 s, so the watchdog steps
// in two seconds after the start; CTest never runs this program itself.
#include "tests/support/qt_application.h"
#include "tests/support/qt_waits.h"

#include <QDialog>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillfen::testing {
namespace {

// The window thread is held in a modal dialog's loop (as by a prompt a
// press opened), still handling events: the watchdog gets its state.
TEST(Stuck, InAModalDialog) {
    Application();
    QDialog prompt;
    prompt.setWindowTitle(QStringLiteral("label?"));
    WindowStateReport report(
        [&] { return QStringLiteral("modal window open: \"%1\"").arg(prompt.windowTitle()); });
    prompt.exec();
}

// The window thread is blocked outside any event loop: the watchdog says so.
TEST(Stuck, WithTheWindowThreadBlocked) {
    Application();
    WindowStateReport report([] { return QStringLiteral("never asked"); });
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

}  // namespace
}  // namespace quillfen::testing
