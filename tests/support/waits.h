// How long the tests wait in this build, and what a wait that runs out says.
//
// A sanitizer build runs several times slower than the plain optimised one,
// so a wait's budget is the plain build's budget times this build's time
// scale (QUILLFEN_TEST_TIME_SCALE). Every test has a limit, its CTest
// TIMEOUT (QUILLFEN_TEST_TIMEOUT_S, scaled alike): no wait runs so long that
// the test would not end, torn down, within it. A wait that runs out fails
// with what it waited for, how long, and the state the test has registered;
// a test stuck outside any wait is stopped by the watchdog
// (wait_watchdog.cpp) shortly before CTest would kill it, with that same
// state printed. Both numbers come from tests/CMakeLists.txt; a program built
// without them (a benchmark using a test fixture) waits the plain budgets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <sys/types.h>

#ifndef QUILLFEN_TEST_TIME_SCALE
#define QUILLFEN_TEST_TIME_SCALE 1
#endif
#ifndef QUILLFEN_TEST_TIMEOUT_S
#define QUILLFEN_TEST_TIMEOUT_S 0  // no limit known
#endif

namespace quillfen::testing {

using Millis = std::chrono::milliseconds;
using WaitClock = std::chrono::steady_clock;

// How many times slower than the plain optimised build the tests run here.
inline constexpr int TIME_SCALE = QUILLFEN_TEST_TIME_SCALE;
// The CTest TIMEOUT of every test of this build; 0 when not known.
inline constexpr std::chrono::seconds TEST_TIMEOUT{QUILLFEN_TEST_TIMEOUT_S};
// The watchdog stops a test this long before CTest would: time to ask the
// test for its state (WINDOW_ANSWER at most) and print it.
inline constexpr std::chrono::seconds WATCHDOG_MARGIN{20};
// A wait ends this long (scaled) before the watchdog, so that a test whose
// wait fails still tears down within its limit: it may have a run to stop.
inline constexpr Millis TEAR_DOWN_RESERVE{10000};

inline constexpr Millis Scaled(Millis plain) {
    return plain * TIME_SCALE;
}

inline std::string Seconds(WaitClock::duration d) {
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << std::chrono::duration<double>(d).count() << " s";
    return out.str();
}

// The running test's limit and the state it has registered for messages,
// shared by the test's thread, its workers and the watchdog's thread.
class TestLimits {
public:
    static TestLimits &Get() {
        static TestLimits *limits = new TestLimits;  // outlives every thread that asks
        return *limits;
    }

    // When the watchdog stops the running test; max() when none watches it.
    WaitClock::time_point Deadline() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return deadline_;
    }
    void SetDeadline(WaitClock::time_point deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = deadline;
    }

    // What a failed wait or the watchdog prints about the test's state. The
    // report may be called on any thread; clearing or replacing it waits
    // until a report being made has returned, so an owner may clear it and
    // then go away.
    void SetStateReport(std::function<std::string()> report) {
        std::lock_guard<std::mutex> lock(reportMutex_);
        report_ = std::move(report);
    }
    std::string StateReport() {
        std::lock_guard<std::mutex> lock(reportMutex_);
        return report_ ? report_() : std::string("(this test registered no state to report)");
    }

private:
    TestLimits() = default;

    mutable std::mutex mutex_;
    WaitClock::time_point deadline_ = WaitClock::time_point::max();
    std::mutex reportMutex_;
    std::function<std::string()> report_;
};

// Registers a state report for as long as it lives.
class ScopedStateReport {
public:
    explicit ScopedStateReport(std::function<std::string()> report) {
        TestLimits::Get().SetStateReport(std::move(report));
    }
    ~ScopedStateReport() { TestLimits::Get().SetStateReport(nullptr); }
    ScopedStateReport(const ScopedStateReport &) = delete;
    ScopedStateReport &operator=(const ScopedStateReport &) = delete;
};

// How long one wait may take: `plain` (its budget in the plain build)
// scaled, cut so that the test still tears down before the watchdog.
struct WaitBudget {
    explicit WaitBudget(Millis plain) : plain(plain), budget(Scaled(plain)) {
        const WaitClock::time_point deadline = TestLimits::Get().Deadline();
        if (deadline == WaitClock::time_point::max())
            return;
        const auto left = std::chrono::duration_cast<Millis>(deadline - WaitClock::now()) -
                          Scaled(TEAR_DOWN_RESERVE);
        if (left < budget) {
            budget = std::max(left, Millis(0));
            cut = true;
        }
    }

    // "150.0 s (30.0 s in a plain build, times 5 here)", and why it was cut.
    std::string Said() const {
        std::string text = Seconds(budget) + " (" + Seconds(plain) + " in a plain build";
        if (TIME_SCALE != 1)
            text += ", times " + std::to_string(TIME_SCALE) + " here";
        if (cut)
            text += "; cut to end before the test's limit of " + Seconds(TEST_TIMEOUT);
        return text + ")";
    }

    Millis plain;
    Millis budget;
    bool cut = false;
};

// The failure of a wait that ran out: what it waited for, for how long, and
// the state now (from `state`, else the registered report).
inline ::testing::AssertionResult WaitFailed(const std::string &what, const WaitBudget &budget,
                                             WaitClock::duration waited,
                                             const std::function<std::string()> &state) {
    return ::testing::AssertionFailure()
           << "gave up waiting for " << what << " after " << Seconds(waited) << " of "
           << budget.Said() << ".\nState then:\n"
           << (state ? state() : TestLimits::Get().StateReport());
}

// Polls check() every `poll` until it holds or the budget runs out. For
// tests without an event loop; window tests use qt_waits.h.
inline ::testing::AssertionResult WaitUntil(const std::string &what,
                                            const std::function<bool()> &check, Millis plain,
                                            const std::function<std::string()> &state = {},
                                            Millis poll = Millis(5)) {
    const WaitBudget budget(plain);
    const WaitClock::time_point start = WaitClock::now();
    while (!check()) {
        if (WaitClock::now() - start > budget.budget)
            return WaitFailed(what, budget, WaitClock::now() - start, state);
        std::this_thread::sleep_for(poll);
    }
    return ::testing::AssertionSuccess();
}

// Ends the test program at once, saying why and the test's state: for a
// test that cannot be torn down safely (a worker that will not stop) and
// for the watchdog.
[[noreturn]] inline void StopTheTestProgram(const std::string &why) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "the test";
    const std::string state = TestLimits::Get().StateReport();
    std::fflush(stdout);
    std::fprintf(stderr, "\n[ STOPPED  ] %s: %s\nState then:\n%s\n", name.c_str(), why.c_str(),
                 state.c_str());
    std::fflush(stderr);
    std::abort();
}

// fork() for a test whose child goes on running the program's code (rather
// than exec'ing another): the watchdog's thread is ended first and started
// again in the parent, so the child is a copy of the test's thread alone. A
// fork copies every lock as it stands, and one another thread held at that
// moment (the sanitizers' allocator's, say) would be held in the child for
// ever. (wait_watchdog.cpp)
pid_t fork_test_process();

}  // namespace quillfen::testing
