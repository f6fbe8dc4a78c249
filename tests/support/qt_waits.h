// Waits for the widget tests: the window thread keeps handling events while
// a test waits, each wait's budget scales to the build and a wait that runs
// out says what it waited for and the state it saw (waits.h). The state of a
// window lives on the window thread; WindowStateReport lets the watchdog's
// thread ask for it there.
#pragma once

#include "tests/support/waits.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillfen::testing {

// How long the watchdog waits for the window thread to describe the state.
inline constexpr Millis WINDOW_ANSWER{5000};

// Handles window events every `poll` until check() holds. Fails with `what`,
// the time waited and `state` (else the registered report) when the budget,
// `plain` in a plain build, runs out.
inline ::testing::AssertionResult WaitFor(const std::string &what,
                                          const std::function<bool()> &check, Millis plain,
                                          const std::function<QString()> &state = {},
                                          Millis poll = Millis(5)) {
    const WaitBudget budget(plain);
    const WaitClock::time_point start = WaitClock::now();
    while (!check()) {
        if (WaitClock::now() - start > budget.budget) {
            std::function<std::string()> said;
            if (state)
                said = [&] { return state().toStdString(); };
            return WaitFailed(what, budget, WaitClock::now() - start, said);
        }
        QTest::qWait(int(poll.count()));
    }
    return ::testing::AssertionSuccess();
}

// Qt's waits for a shown window, with their budget (5 s in a plain build)
// scaled and a failure that says which.
inline ::testing::AssertionResult WindowExposed(QWidget *window) {
    const WaitBudget budget(Millis(5000));
    if (QTest::qWaitForWindowExposed(window, int(budget.budget.count())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window was not exposed within " << budget.Said();
}
inline ::testing::AssertionResult WindowActive(QWidget *window) {
    const WaitBudget budget(Millis(5000));
    if (QTest::qWaitForWindowActive(window, int(budget.budget.count())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the window did not become active within " << budget.Said();
}

// Handles window events for `plain` scaled: for what must not happen within
// a while, or an event that arrives unannounced. Never a wait for something
// that must happen: that is WaitFor.
inline void Pause(Millis plain) {
    QTest::qWait(int(Scaled(plain).count()));
}

// Registers `describe` as the test's state report for as long as it lives.
// describe runs on the window thread: called there directly, and from any
// other thread (the watchdog's) through a queued call, whose answer is given
// up after WINDOW_ANSWER when the window thread is not handling events.
class WindowStateReport {
public:
    explicit WindowStateReport(std::function<QString()> describe)
        : describe_(std::make_shared<std::function<QString()>>(std::move(describe))),
          registered_(
              [weak = std::weak_ptr<std::function<QString()>>(describe_)] { return Ask(weak); }) {}

private:
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        std::string text;
    };

    static std::string Describe(const std::weak_ptr<std::function<QString()>> &weak) {
        const auto describe = weak.lock();  // on the window thread, as the owner's end is
        return describe ? (*describe)().toStdString() : std::string("(the test has ended)");
    }

    static std::string Ask(const std::weak_ptr<std::function<QString()>> &weak) {
        QCoreApplication *application = QCoreApplication::instance();
        if (application == nullptr || QThread::currentThread() == application->thread())
            return Describe(weak);
        auto answer = std::make_shared<Answer>();
        QMetaObject::invokeMethod(
            application,
            [weak, answer] {
                std::string text = Describe(weak);
                std::lock_guard<std::mutex> lock(answer->mutex);
                answer->text = std::move(text);
                answer->done = true;
                answer->given.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(answer->mutex);
        if (!answer->given.wait_for(lock, WINDOW_ANSWER, [&] { return answer->done; }))
            return "(the window thread did not answer within " + Seconds(WINDOW_ANSWER) +
                   ": it is not handling events, blocked outside any wait)";
        return answer->text;
    }

    std::shared_ptr<std::function<QString()>> describe_;
    ScopedStateReport registered_;
};

}  // namespace quillfen::testing
