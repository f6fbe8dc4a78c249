// Starting and stopping runs: Force stop during the touch coverage test and
// between runs, presses that would overlap two workers, a worker thread that
// cannot be created, and what the window learns about a run's end.
#include "tests/support/expected_report.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <set>
#include <vector>

using namespace quillfen;
using boardsim::BoardConfig;
using quillfen::testing::PanelEvent;
using quillfen::testing::quick_finger;
using quillfen::testing::Scaled;
using quillfen::testing::Station;
using quillfen::testing::WaitBudget;
using quillfen::testing::WaitUntil;

namespace {

namespace expected = quillfen::testing::expected;
using expected::NOTICE;
using expected::VERDICT;
const char *const HEADING_7 = expected::HEADINGS[6];
const char *const PASS_7 = expected::PASS_LINES[6];
const char *const FAIL_6 = expected::FAIL_LINES[5];

// A panel with a dead patch: test 7 never passes, so only a stop ends it.
BoardConfig dead_patch() {
    BoardConfig config = quick_finger();
    config.stream.dead_regions = {{10, 12, 20, 25}};
    return config;
}

bool is_text(const PanelEvent &e, const char *text) {
    return e.type == PanelEvent::Type::Append && e.text == text;
}

// Waits until the worker has read `cycles` more delta frames.
void wait_for_cycles(Station &station, long cycles) {
    const long target = station.streams() + cycles;
    ASSERT_TRUE(WaitUntil(
        std::to_string(cycles) + " more reading cycles",
        [&] { return station.streams() >= target; }, std::chrono::seconds(30),
        [&] { return station.describe(); }, std::chrono::milliseconds(2)));
}

// Splits the workers' calls into runs (each begins by disabling the button
// and emptying the log); true when every run's calls come from one thread,
// that is, no two workers ever wrote at the same time.
bool runs_take_turns(const std::vector<PanelEvent> &events, size_t *runs) {
    *runs = 0;
    std::thread::id current;
    for (size_t i = 0; i < events.size(); ++i) {
        const bool starts = events[i] == PanelEvent::button(false) && i + 1 < events.size() &&
                            events[i + 1] == PanelEvent::clear();
        if (starts) {
            ++*runs;
            current = events[i].thread;
        } else if (events[i].thread != current) {
            return false;
        }
    }
    return true;
}

size_t count_text(const std::vector<PanelEvent> &events, const char *text) {
    size_t n = 0;
    for (const PanelEvent &e : events)
        n += is_text(e, text);
    return n;
}

TEST(ForceStop, DuringTheTouchTestEndsTheRunAfterTheCurrentCycle) {
    Station station(dead_patch());
    std::atomic<int> runEnded{0};
    std::atomic<bool> runningAtEnd{true};
    station.runs.SetRunEndedHandler([&] {
        runningAtEnd = station.runs.IsRunning();
        ++runEnded;
    });
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) { return is_text(e, HEADING_7); }));
    wait_for_cycles(station, 3);
    EXPECT_TRUE(station.runs.IsRunning());

    station.runs.ForceStop();  // returns after its one-second pause
    station.waitIdle(std::chrono::seconds(10));
    const long streamsAtEnd = station.streams();

    const std::vector<PanelEvent> worker = station.panel.workerEvents();
    ASSERT_FALSE(worker.empty());
    EXPECT_TRUE(is_text(worker.back(), HEADING_7)) << worker.back();
    EXPECT_EQ(station.panel.windowEvents(),
              (std::vector<PanelEvent>{PanelEvent::scroll(), PanelEvent::append(NOTICE, TextKind::Notice),
                                       PanelEvent::scroll(), PanelEvent::button(true)}));
    EXPECT_EQ(runEnded, 1);
    EXPECT_FALSE(runningAtEnd);
    EXPECT_FALSE(station.runs.IsRunning());
    // The dead patch was never marked; the rest of the panel was. Nodes are
    // (col, row): X line 11, Y line 22 lies in the patch.
    EXPECT_EQ(station.map->State(22, 11), NODE_NORMAL);
    EXPECT_EQ(station.map->State(0, 0), NODE_TOUCHED);
    // Nothing more reaches the bridge once the run has ended.
    std::this_thread::sleep_for(Scaled(std::chrono::milliseconds(100)));
    EXPECT_EQ(station.streams(), streamsAtEnd);
}

TEST(ForceStop, BeforeTheFirstRunAndBetweenRunsOnlyWritesTheNotice) {
    BoardConfig config;
    config.present = false;  // a quick run: test 1 fails
    Station station(config);
    const std::vector<PanelEvent> stop = {PanelEvent::append(NOTICE, TextKind::Notice),
                                          PanelEvent::scroll(), PanelEvent::button(true)};

    const auto before = std::chrono::steady_clock::now();
    station.runs.ForceStop();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(station.panel.events(), stop);
    EXPECT_TRUE(station.runs.WaitForWorker(std::chrono::milliseconds(0)));  // no worker was made

    station.run();
    const size_t afterRun = station.panel.events().size();
    station.runs.ForceStop();
    const std::vector<PanelEvent> all = station.panel.events();
    EXPECT_EQ(std::vector<PanelEvent>(all.begin() + long(afterRun), all.end()), stop);
}

TEST(Overlap, ASecondPressBeforeTheButtonIsDisabledWaitsForTheFirstRun) {
    BoardConfig config;
    config.controller.diagnostic.nodes = {{3, 4, 18001, 0}};  // runs through test 6
    Station station(config);
    station.runs.StartRun();
    station.runs.StartRun();
    station.waitIdle();

    size_t runs = 0;
    EXPECT_TRUE(runs_take_turns(station.panel.workerEvents(), &runs));
    EXPECT_EQ(runs, 2u);
    EXPECT_EQ(count_text(station.panel.workerEvents(), FAIL_6), 2u);
}

TEST(Overlap, APressAfterForceStopWaitsForTheStoppedWorker) {
    Station station(dead_patch());
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) { return is_text(e, HEADING_7); }));
    wait_for_cycles(station, 2);
    station.runs.ForceStop();
    station.runs.StartRun();  // the stopped worker may still be in its cycle
    // The second run reaches test 7 in turn; stop it as well.
    ASSERT_TRUE(station.panel.waitUntil(
        [](const std::vector<PanelEvent> &events) { return count_text(events, HEADING_7) == 2; }));
    station.runs.ForceStop();
    station.waitIdle(std::chrono::seconds(10));

    size_t runs = 0;
    EXPECT_TRUE(runs_take_turns(station.panel.workerEvents(), &runs));
    EXPECT_EQ(runs, 2u);
}

// A press while a failed run is between its advice (which enables the button)
// and its end: the failed run must end without cutting the new run short.
TEST(Overlap, APressDuringAFailedRunsAdviceLeavesTheNewRunWhole) {
    BoardConfig config = quick_finger();
    config.controller.diagnostic.nodes = {{3, 4, 18001, 0}};
    Station station(config);

    std::mutex mutex;
    std::condition_variable cv;
    bool enabled = false, pressed = false;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (e.fromWindow || e.type != PanelEvent::Type::Button || !e.enabled)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        if (enabled)
            return;  // only the first run's advice
        enabled = true;
        cv.notify_all();
        cv.wait(lock, [&] { return pressed; });  // the window handles the press first
    };
    station.runs.StartRun();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(
            cv.wait_for(lock, WaitBudget(std::chrono::seconds(60)).budget, [&] { return enabled; }))
            << "the first run's advice did not enable the button\n"
            << station.describe();
    }
    station.runs.StartRun();
    station.map->SetState(4, 3, NODE_MASKED);  // the operator masks the bad node, X 3 Y 4
    {
        std::lock_guard<std::mutex> lock(mutex);
        pressed = true;
    }
    cv.notify_all();
    station.waitIdle();

    const std::vector<PanelEvent> events = station.panel.workerEvents();
    size_t runs = 0;
    EXPECT_TRUE(runs_take_turns(events, &runs));
    EXPECT_EQ(runs, 2u);
    ASSERT_FALSE(events.empty());
    std::vector<std::string> texts;
    for (const PanelEvent &e : events)
        if (e.type == PanelEvent::Type::Append)
            texts.push_back(e.text);
    // The first run's last text is its fail line; the second passes test 7.
    size_t failAt = 0;
    while (failAt < texts.size() && texts[failAt] != FAIL_6)
        ++failAt;
    ASSERT_LT(failAt + 1, texts.size());
    EXPECT_TRUE(texts[failAt + 1].rfind("[此次样品测试时间是", 0) == 0) << texts[failAt + 1];
    EXPECT_EQ(texts[texts.size() - 2], PASS_7);
    EXPECT_EQ(texts.back(), VERDICT);
}

// Force stop during tests 1 to 6 is taken at the run's next interruption
// point: the run goes on to the end of test 7's first reading cycle.
TEST(ForceStop, DuringTheFirstTestsTakesEffectAfterTheFirstReadingCycle) {
    BoardConfig config = quick_finger();  // would pass in about ten cycles
    Station station(config);
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (!e.fromWindow && e.text == expected::HEADINGS[2]) {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return stopped; });  // held in test 3 until the stop is made
        }
    };
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) {
        return e.text == expected::PASS_LINES[1];
    }));
    station.runs.ForceStop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    cv.notify_all();
    station.waitIdle(std::chrono::seconds(30));

    const std::vector<PanelEvent> worker = station.panel.workerEvents();
    ASSERT_FALSE(worker.empty());
    EXPECT_TRUE(is_text(worker.back(), HEADING_7)) << worker.back();
    EXPECT_EQ(count_text(worker, expected::PASS_LINES[5]), 1u);
    EXPECT_EQ(station.streams(), 1);
    EXPECT_TRUE(station.panel.buttonEnabled());
}

// Force stop, Test, Force stop while the first run is still in its early
// tests: the queued run was stopped before it began and never starts; the
// first run ends at its first reading cycle.
TEST(ForceStop, ReachesARunStillWaitingForTheEarlierOne) {
    Station station(dead_patch());
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (!e.fromWindow && e.text == "4.电源测试（测试IC电源是否正常）\r\n") {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return released; });
        }
    };
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) {
        return e.text == "4.电源测试（测试IC电源是否正常）\r\n";
    }));
    station.runs.ForceStop();
    station.runs.StartRun();
    station.runs.ForceStop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(station.runs.WaitForWorker(std::chrono::seconds(30)));

    const std::vector<PanelEvent> worker = station.panel.workerEvents();
    size_t runs = 0;
    EXPECT_TRUE(runs_take_turns(worker, &runs));
    EXPECT_EQ(runs, 1u);
    EXPECT_TRUE(is_text(worker.back(), HEADING_7)) << worker.back();
    EXPECT_EQ(count_text(station.panel.events(), NOTICE), 2u);
    EXPECT_TRUE(station.panel.buttonEnabled());
    EXPECT_FALSE(station.runs.IsRunning());
}

// A double press, then Force stop while the first run waits for the finger:
// both runs are stopped, the running one at its next cycle.
TEST(ForceStop, AfterADoublePressStopsTheRunningRunToo) {
    Station station(dead_patch());
    station.runs.StartRun();
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) { return is_text(e, HEADING_7); }));
    wait_for_cycles(station, 2);
    station.runs.ForceStop();
    ASSERT_TRUE(station.runs.WaitForWorker(std::chrono::seconds(10)));

    size_t runs = 0;
    EXPECT_TRUE(runs_take_turns(station.panel.workerEvents(), &runs));
    EXPECT_EQ(runs, 1u);
    EXPECT_TRUE(station.panel.buttonEnabled());
    const long streamsAtEnd = station.streams();
    std::this_thread::sleep_for(Scaled(std::chrono::milliseconds(100)));
    EXPECT_EQ(station.streams(), streamsAtEnd);
}

TEST(WorkerThread, ThatCannotBeCreatedStartsNoRunAndKeepsTheButton) {
    Station station;
    // Ask for stacks larger than any address space: thread creation fails.
    pthread_attr_t huge, normal;
    ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t(1) << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    station.runs.StartRun();
    ASSERT_EQ(pthread_setattr_default_np(&normal), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&normal);

    EXPECT_FALSE(station.runs.IsRunning());
    EXPECT_TRUE(station.runs.WaitForWorker(std::chrono::milliseconds(0)));  // no worker was made
    EXPECT_TRUE(station.panel.events().empty());
    EXPECT_TRUE(station.panel.buttonEnabled());

    // The next press starts a run as usual.
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor(
        [](const PanelEvent &e) { return e.type == PanelEvent::Type::Clear; }));
}

TEST(WindowClose, RequestStopEndsARunWaitingForTheFinger) {
    Station station(dead_patch());
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) { return is_text(e, HEADING_7); }));
    EXPECT_FALSE(station.runs.WaitForWorker(std::chrono::milliseconds(50)));
    station.runs.RequestStop();
    EXPECT_TRUE(station.runs.WaitForWorker(std::chrono::seconds(10)));
    EXPECT_TRUE(is_text(station.panel.workerEvents().back(), HEADING_7));
    // No run starts any more.
    const size_t events = station.panel.events().size();
    station.runs.StartRun();
    EXPECT_TRUE(station.runs.WaitForWorker(std::chrono::seconds(1)));
    EXPECT_EQ(station.panel.events().size(), events);
}

}  // namespace
