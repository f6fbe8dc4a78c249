// The window tests' waits: a wait that runs out says what it awaited, how
// long and the state; no wait runs past the test's limit; a test stuck
// outside any wait is stopped by the watchdog with the window's state; and
// the window tests never meet the user's own station configuration.
#include "tests/shell/window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace quillfen::testing {
namespace {

TEST(Waits, AWaitThatRunsOutSaysWhatItAwaitedHowLongAndTheState) {
    Application();
    const WaitClock::time_point start = WaitClock::now();
    const auto waited = quillfen::testing::WaitFor(
        "the impossible", [] { return false; }, 100ms, [] { return QStringLiteral("the state"); });
    ASSERT_FALSE(waited);
    EXPECT_GE(WaitClock::now() - start, Scaled(100ms));
    const std::string message = waited.message();
    EXPECT_NE(message.find("gave up waiting for the impossible after "), std::string::npos)
        << message;
    EXPECT_NE(message.find(" of " + Seconds(Scaled(100ms))), std::string::npos) << message;
    EXPECT_NE(message.find("State then:\nthe state"), std::string::npos) << message;
}

// A long wait late in a test is cut so that the test still tears down
// before its limit, and says so.
TEST(Waits, NoWaitRunsPastTheTestsLimit) {
    Application();
    TestLimits &limits = TestLimits::Get();
    const WaitClock::time_point deadline = limits.Deadline();
    limits.SetDeadline(WaitClock::now() + Scaled(TEAR_DOWN_RESERVE) + 300ms);
    const WaitClock::time_point start = WaitClock::now();
    const auto waited = quillfen::testing::WaitFor(
        "the impossible", [] { return false; }, 120s);
    limits.SetDeadline(deadline);

    ASSERT_FALSE(waited);
    EXPECT_LT(WaitClock::now() - start, Scaled(5s));
    EXPECT_NE(std::string(waited.message()).find("cut to end before the test's limit"),
              std::string::npos)
        << waited.message();
}

// The stuck program's tests are stopped two seconds after they start,
// with the window's state or word that the window thread is blocked.
TEST(Watchdog, StopsAStuckTestWithTheStateItRegistered) {
    Application();
    struct Case {
        const char *test;
        const char *said;
    };
    const Case cases[] = {
        {"Stuck.InAModalDialog", "State then:\nmodal window open: \"label?\""},
        {"Stuck.WithTheWindowThreadBlocked",
         "State then:\n(the window thread did not answer within 5.0 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.test);
        QProcess stuck;
        stuck.setProcessChannelMode(QProcess::MergedChannels);
        const WaitClock::time_point start = WaitClock::now();
        stuck.start(QStringLiteral(STUCK_TEST_PROGRAM),
                    {QStringLiteral("--gtest_filter=") + c.test});
        ASSERT_TRUE(quillfen::testing::WaitFor(
            "the stuck program to be stopped",
            [&] { return stuck.state() == QProcess::NotRunning; }, 30s,
            [&] { return QString::fromUtf8(stuck.readAll()); }));
        const std::string output = stuck.readAll().toStdString();
        EXPECT_EQ(stuck.exitStatus(), QProcess::CrashExit) << output;
        EXPECT_GE(WaitClock::now() - start, 2s);
        EXPECT_NE(output.find(std::string("[ STOPPED  ] ") + c.test + ": still running after "),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("close to its limit of 22.0 s"), std::string::npos) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
}

// The user's station asks for a board label before every run; a window
// test presses Test all the same and the run starts without a prompt.
class WindowTestsOnAConfiguredStation : public MainWindowTest {
protected:
    WindowTestsOnAConfiguredStation() {
        QDir().mkpath(userConfig.filePath(QStringLiteral("quillfen")));
        QFile settings(userConfig.filePath(QStringLiteral("quillfen/quillfen.conf")));
        settings.open(QIODevice::WriteOnly);
        settings.write("[records]\nask_label=true\n");
        qputenv("XDG_CONFIG_HOME", userConfig.path().toUtf8());
    }
    QTemporaryDir userConfig;
};

TEST_F(WindowTestsOnAConfiguredStation, NeverMeetTheUsersConfiguration) {
    Open(quick_finger());
    // A prompt would hold the press in its loop: it is noted and dismissed.
    QString prompted;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            prompted = modal->metaObject()->className();
            modal->close();
        }
    });
    answering.start(20);
    Press(IDC_BTN_TEST);
    ASSERT_TRUE(WaitFor(
        "the run to end", [&] { return !window->Runs().IsRunning(); }, 120s));
    EXPECT_EQ(prompted, QString());
    EXPECT_TRUE(Log().startsWith(QStringLiteral("[此次样品测试时间是: "))) << Log();
}

}  // namespace
}  // namespace quillfen::testing
