// Start-up of the station program. One station at a time for a user: while
// one runs, a second start shows the refusal and opens no window; once the
// first has ended, even by a crash, a start succeeds. The lock is the user's
// own: another user's station, or a file another user left where the lock
// would go, never stops a start. Without any display the program says what
// to do instead of aborting.
#include "shell/quillfen_app.h"
#include "shell/quillfen_dlg.h"
#include "station/single_instance.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_waits.h"

#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace quillfen::testing {
namespace {

using namespace std::chrono_literals;

// Whether some process holds the lock file at path: a lock of our own on it
// is refused. (The probe's own open file is a lock of its own, so a lock held
// by this very process counts too.)
bool LockFileHeld(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool LockHeld() { return LockFileHeld(InstanceLockPath(STATION_INSTANCE_NAME)); }

// The stations this program starts lock in a runtime directory of its own, so
// a station that another test program runs at the same time never holds the
// lock these tests look at, nor do these tests' stations refuse that one.
class PrivateRuntimeDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        char folder[] = "/tmp/quillfen-start-up-XXXXXX";  // mkdtemp makes it 0700
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

private:
    std::string folder_;
};
::testing::Environment *const privateRuntime =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDirectory);

mode_t ModeOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Sets or removes an environment variable for the rest of a test.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value.isNull())
            unsetenv(name);
        else
            setenv(name, value.constData(), 1);
    }
    ~ScopedEnvironment() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// A started program's state, for a wait that ran out.
QString Said(const QProcess &process) {
    if (process.state() != QProcess::NotRunning)
        return QStringLiteral("%1 is running").arg(process.program());
    return QStringLiteral("%1 has ended, status %2: %3")
        .arg(process.program())
        .arg(process.exitCode())
        .arg(process.errorString());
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
    ASSERT_TRUE(
        WaitFor("the first station to take the lock", LockHeld, 10s, [&] { return Said(first); }));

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
    ASSERT_TRUE(WaitFor(
        "the crashed station's lock to go", [] { return !LockHeld(); }, 5s));
    windowShown = false;
    EXPECT_FALSE(StartHere([&](QWidget *modal) {
        if (qobject_cast<CQuillfenDlg *>(modal) != nullptr)
            windowShown = true;
    }));
    EXPECT_TRUE(windowShown);
    EXPECT_TRUE(LockHeld());  // by this process now, until it ends
}

TEST(SingleInstance, TheLockIsOnePerNameAndUser) {
    const std::string name = "quillfen-test-lock-" + std::to_string(QCoreApplication::applicationPid());
    EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::Acquired);
    EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::AlreadyRunning);
    EXPECT_EQ(AcquireInstanceLock(name + "-other"), InstanceLock::Acquired);
    EXPECT_EQ(AcquireInstanceLock(std::string(300, 'x')), InstanceLock::Unavailable);  // too long a name
    EXPECT_EQ(AcquireInstanceLock("a/b"), InstanceLock::Unavailable);
}

// The lock file lies in the user's runtime directory, or without one in a
// directory of the user's own that has the user id in its name; only the
// user can read or write either.
TEST(SingleInstance, TheLockFileIsPrivateToTheUser) {
    const std::string uid = std::to_string(geteuid());
    QTemporaryDir runtime, temporary;
    ASSERT_TRUE(runtime.isValid() && temporary.isValid());
    ASSERT_EQ(chmod(runtime.path().toLocal8Bit().constData(), 0700), 0);
    struct Case {
        const char *what;
        QByteArray xdgRuntimeDir;
        std::string directory;
    };
    const Case cases[] = {
        {"runtime directory", runtime.path().toLocal8Bit(), runtime.path().toStdString()},
        {"no runtime directory", QByteArray(), temporary.path().toStdString() + "/quillfen-" + uid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", c.xdgRuntimeDir);
        ScopedEnvironment tmp("TMPDIR", temporary.path().toLocal8Bit());
        const std::string path = InstanceLockPath(STATION_INSTANCE_NAME);
        EXPECT_EQ(path, c.directory + "/" + STATION_INSTANCE_NAME + ".lock");

        EXPECT_EQ(AcquireInstanceLock(STATION_INSTANCE_NAME), InstanceLock::Acquired);
        EXPECT_TRUE(LockFileHeld(path));
        EXPECT_EQ(ModeOf(path), mode_t(0600));
        EXPECT_EQ(ModeOf(c.directory), mode_t(0700));
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, geteuid());
    }
}

// Runs a command as the unprivileged user "nobody", with the environment
// given (no runtime directory, the temporary directory tmp).
bool StartAsNobody(QProcess *process, const QString &tmp, const QStringList &command) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("setpriv"),
                   QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command);
    return process->waitForStarted();
}

// Another user's station holds its own lock; it does not stop ours. Nor does
// a lock file that another user planted (and locks) where ours would go.
TEST(SingleInstance, AnotherUsersLockDoesNotBlock) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Application();
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", QByteArray());
    {
        SCOPED_TRACE("another user's station");
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        ASSERT_EQ(chmod(temporary.path().toLocal8Bit().constData(), 01777), 0);  // shared, like /tmp
        ScopedEnvironment tmp("TMPDIR", temporary.path().toLocal8Bit());
        QProcess otherStation;
        ASSERT_TRUE(StartAsNobody(&otherStation, temporary.path(), {QStringLiteral(QUILLFEN_PROGRAM)}));
        const std::string otherLock =
            temporary.path().toStdString() + "/quillfen-65534/" + STATION_INSTANCE_NAME + ".lock";
        EXPECT_TRUE(WaitFor(
            "the other user's station to take its lock", [&] { return LockFileHeld(otherLock); },
            10s, [&] { return Said(otherStation); }));

        EXPECT_EQ(AcquireInstanceLock(STATION_INSTANCE_NAME), InstanceLock::Acquired);
        EXPECT_EQ(otherStation.state(), QProcess::Running);
        otherStation.kill();
        otherStation.waitForFinished();
    }
    {
        SCOPED_TRACE("a lock file planted by another user");
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        ASSERT_EQ(chmod(temporary.path().toLocal8Bit().constData(), 01777), 0);
        ScopedEnvironment tmp("TMPDIR", temporary.path().toLocal8Bit());
        // Our fallback directory, made first by the other user with a lock
        // file anyone may open.
        const QString ours = temporary.path() + "/quillfen-" + QString::number(geteuid());
        const QString planted = ours + "/" + STATION_INSTANCE_NAME + ".lock";
        QProcess squatter;
        ASSERT_TRUE(StartAsNobody(&squatter, temporary.path(),
                                  {"sh", "-c",
                                   QStringLiteral("mkdir -m 777 '%1' && touch '%2' && chmod 666 '%2' && "
                                                  "exec 9<'%2' && flock 9 && exec sleep 60")
                                       .arg(ours, planted)}));
        EXPECT_TRUE(WaitFor(
            "the planted lock to be held", [&] { return LockFileHeld(planted.toStdString()); }, 10s,
            [&] { return Said(squatter); }));

        // Not ours: the start goes ahead without a lock rather than refusing.
        EXPECT_EQ(AcquireInstanceLock(STATION_INSTANCE_NAME), InstanceLock::Unavailable);
        squatter.kill();
        squatter.waitForFinished();
    }
}

TEST(StartUp, WithoutADisplayTheProgramSaysHowToRunItAndEnds) {
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(QUILLFEN_PROGRAM), {});
    ASSERT_TRUE(station.waitForFinished(int(Scaled(10s).count()))) << Said(station);
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(station.exitCode(), 0);
    const QString message = QString::fromUtf8(station.readAllStandardError()).trimmed();
    EXPECT_FALSE(message.contains('\n')) << message;
    EXPECT_TRUE(message.contains(QStringLiteral("xvfb-run"))) << message;
    EXPECT_FALSE(LockHeld());  // it never got as far as the lock
}

}  // namespace
}  // namespace quillfen::testing
