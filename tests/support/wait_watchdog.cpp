// The watchdog every test program carries (linked in by quillfen_add_test):
// a test still running WATCHDOG_MARGIN before its CTest TIMEOUT is stopped
// with its name, how long it ran and its registered state, instead of being
// killed by CTest without a word. It also sets the deadline that caps every
// wait (waits.h). The first test's clock starts when the program does.
#include "tests/support/waits.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace quillfen::testing {
namespace {

class Watchdog : public ::testing::EmptyTestEventListener {
public:
    Watchdog() : programStart_(WaitClock::now()) {}
    ~Watchdog() override { Stop(); }  // a program that exits without ending its tests

    void OnTestStart(const ::testing::TestInfo &) override {
        const WaitClock::time_point start = first_ ? programStart_ : WaitClock::now();
        first_ = false;
        const WaitClock::time_point deadline = start + TEST_TIMEOUT - WATCHDOG_MARGIN;
        TestLimits::Get().SetDeadline(deadline);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deadline_ = deadline;
            testStart_ = start;
        }
        changed_.notify_all();
        if (!thread_.joinable())
            thread_ = std::thread([this] { Watch(); });
    }

    void OnTestEnd(const ::testing::TestInfo &) override {
        TestLimits::Get().SetDeadline(WaitClock::time_point::max());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deadline_ = WaitClock::time_point::max();
        }
        changed_.notify_all();
    }

    void OnTestProgramEnd(const ::testing::UnitTest &) override { Stop(); }

    // Forks with the watching thread ended, so the child is a copy of this
    // one thread alone; the parent's watching goes on after the fork.
    pid_t ForkAlone() {
        const bool watching = thread_.joinable();
        Stop();
        const pid_t child = fork();
        if (child != 0 && watching) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ended_ = false;
            }
            thread_ = std::thread([this] { Watch(); });
        }
        return child;
    }

private:
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (ended_)
                return;
            if (deadline_ == WaitClock::time_point::max()) {
                changed_.wait(lock);
                continue;
            }
            const WaitClock::time_point deadline = deadline_;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
                deadline_ == deadline) {
                const std::string ran = Seconds(WaitClock::now() - testStart_);
                lock.unlock();
                StopTheTestProgram("still running after " + ran + ", close to its limit of " +
                                   Seconds(TEST_TIMEOUT) + " (time scale " +
                                   std::to_string(TIME_SCALE) +
                                   "); stopped by the watchdog, as CTest would kill it silently");
            }
        }
    }

    const WaitClock::time_point programStart_;
    bool first_ = true;  // the test thread's own
    std::mutex mutex_;
    std::condition_variable changed_;
    WaitClock::time_point deadline_ = WaitClock::time_point::max();
    WaitClock::time_point testStart_;
    bool ended_ = false;
    std::thread thread_;
};

// Appended before main() runs RUN_ALL_TESTS; GoogleTest owns it from here.
Watchdog *const watchdog = [] {
    Watchdog *const made = TEST_TIMEOUT.count() > 0 ? new Watchdog : nullptr;
    if (made != nullptr)
        ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
}();

}  // namespace

pid_t fork_test_process() {
    return watchdog != nullptr ? watchdog->ForkAlone() : fork();
}
}  // namespace quillfen::testing
