// Start-up of the station program. One station at a time: while one runs, a
// second start shows the refusal and opens no window; once the first has
// ended, even by a crash, a start succeeds. Without any display the program
// says what to do instead of aborting.
#include "shell/quillfen_app.h"
#include "shell/quillfen_dlg.h"
#include "shell/single_instance.h"
#include "tests/shell/qt_application.h"

#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace quillfen::testing {
namespace {

// Whether some process holds the station's lock: its abstract socket shows
// in the kernel's table as "@" and the name.
bool LockHeld() {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    return table.readAll().contains(QByteArray("@") + STATION_INSTANCE_NAME);
}

bool WaitFor(const std::function<bool()> &check, int timeoutMs) {
    for (int waited = 0; !check(); waited += 20) {
        if (waited > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Runs the start-up in this process, handing every modal window it opens to
// `seen` and closing it.
bool StartHere(const std::function<void(QWidget *)> &seen) {
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            seen(modal);
            modal->close();
        }
    });
    watcher.start(20);
    return CQuillfenApp().InitInstance();
}

TEST(SingleInstance, ASecondStartIsRefusedUntilTheFirstStationHasEnded) {
    Application();
    ASSERT_FALSE(LockHeld()) << "another station is running on this machine";
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(QUILLFEN_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitFor(LockHeld, 10000));

    // The second start shows the information box and no window.
    int boxes = 0;
    bool windowShown = false;
    EXPECT_FALSE(StartHere([&](QWidget *modal) {
        if (qobject_cast<CQuillfenDlg *>(modal) != nullptr)
            windowShown = true;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            ++boxes;
            EXPECT_EQ(box->text(), QStringLiteral("已经运行了一个程序，禁止同时开启两个相同的程序!"));
            EXPECT_EQ(box->icon(), QMessageBox::Information);
        }
    }));
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(windowShown);
    EXPECT_EQ(first.state(), QProcess::Running);  // undisturbed

    // A station that crashes takes its lock with it; the next start opens the window.
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    ASSERT_TRUE(WaitFor([] { return !LockHeld(); }, 5000));
    windowShown = false;
    EXPECT_FALSE(StartHere([&](QWidget *modal) {
        if (qobject_cast<CQuillfenDlg *>(modal) != nullptr)
            windowShown = true;
    }));
    EXPECT_TRUE(windowShown);
    EXPECT_TRUE(LockHeld());  // by this process now, until it ends
}

TEST(SingleInstance, TheLockIsOnePerNameAndMachine) {
    const std::string name = "quillfen-test-lock-" + std::to_string(QCoreApplication::applicationPid());
    EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::Acquired);
    EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::AlreadyRunning);
    EXPECT_EQ(AcquireInstanceLock(name + "-other"), InstanceLock::Acquired);
    EXPECT_EQ(AcquireInstanceLock(std::string(200, 'x')), InstanceLock::Unavailable);  // too long a name
}

TEST(StartUp, WithoutADisplayTheProgramSaysHowToRunItAndEnds) {
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(QUILLFEN_PROGRAM), {});
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(station.exitCode(), 0);
    const QString message = QString::fromUtf8(station.readAllStandardError()).trimmed();
    EXPECT_FALSE(message.contains('\n')) << message;
    EXPECT_TRUE(message.contains(QStringLiteral("xvfb-run"))) << message;
    EXPECT_FALSE(LockHeld());  // it never got as far as the lock
}

}  // namespace
}  // namespace quillfen::testing
