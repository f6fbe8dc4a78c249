// A headless station for the tests and benchmarks that run the sequence: an
// emulated board on the USB bus, a map model and an operator panel that
// records every call in order, and over them the station core the window and
// quillfen-run use (its context, TestSequence and the RunControl that starts
// and stops the runs on a worker thread as the window's Test and Force stop
// do). It records nothing and takes no single-instance lock, so that tests
// run side by side. The test's own thread plays the window thread.
#pragma once

#include "access/controller_kind.h"
#include "boardsim/model/board.h"
#include "mapview/map_model.h"
#include "mapview/map_setup.h"
#include "sequence/operator_panel.h"
#include "station/station_core.h"
#include "tests/support/emulated_board.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::testing {

struct PanelEvent {
    enum class Type { Append, Clear, Scroll, Button };
    Type type;
    std::string text;  // Append
    TextKind kind = TextKind::Advice;
    bool enabled = false;  // Button
    bool fromWindow = false;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;

    static PanelEvent append(std::string text, TextKind kind) {
        return {Type::Append, std::move(text), kind, false, false, {}, {}};
    }
    static PanelEvent clear() { return {Type::Clear, "", TextKind::Advice, false, false, {}, {}}; }
    static PanelEvent scroll() { return {Type::Scroll, "", TextKind::Advice, false, false, {}, {}}; }
    static PanelEvent button(bool enabled) {
        return {Type::Button, "", TextKind::Advice, enabled, false, {}, {}};
    }
    // Same call, same arguments (where and when it was made aside).
    bool operator==(const PanelEvent &o) const {
        return type == o.type && text == o.text && kind == o.kind && enabled == o.enabled;
    }
};

// "Append(Heading, "1.USB...\r\n")" etc., for readable failure messages:
// one line per event, line ends written as escapes.
inline std::ostream &operator<<(std::ostream &out, const PanelEvent &e) {
    static const char *kinds[] = {"Header", "Heading", "Pass", "Fail", "Advice", "Verdict", "Notice"};
    switch (e.type) {
    case PanelEvent::Type::Append:
        out << "Append(" << kinds[int(e.kind)] << ", \"";
        for (char c : e.text)
            out << (c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c));
        return out << "\")";
    case PanelEvent::Type::Clear: return out << "Clear";
    case PanelEvent::Type::Scroll: return out << "Scroll";
    case PanelEvent::Type::Button: return out << "Button(" << (e.enabled ? "on" : "off") << ")";
    }
    return out;
}

class RecordingPanel : public OperatorPanel {
public:
    // Called after each recorded event, on the calling thread, without the lock.
    std::function<void(const PanelEvent &)> onEvent;

    void AppendText(const std::string &text, TextKind kind) override {
        record(PanelEvent::append(text, kind));
    }
    void ClearLog() override { record(PanelEvent::clear()); }
    void RequestScroll() override { record(PanelEvent::scroll()); }
    void EnableTestButton(bool enabled) override { record(PanelEvent::button(enabled)); }

    std::vector<PanelEvent> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The calls made by worker threads (not by the window thread), in order.
    std::vector<PanelEvent> workerEvents() const {
        std::vector<PanelEvent> out;
        for (const PanelEvent &e : events())
            if (!e.fromWindow)
                out.push_back(e);
        return out;
    }
    std::vector<PanelEvent> windowEvents() const {
        std::vector<PanelEvent> out;
        for (const PanelEvent &e : events())
            if (e.fromWindow)
                out.push_back(e);
        return out;
    }
    // Waits until the events recorded so far satisfy pred, for `plain` in a
    // plain build (waits.h); a failure lists the calls the panel had seen.
    ::testing::AssertionResult waitUntil(
        const std::function<bool(const std::vector<PanelEvent> &)> &pred,
        Millis plain = Millis(60000), const std::string &what = "the panel calls awaited") {
        const WaitBudget budget(plain);
        const WaitClock::time_point start = WaitClock::now();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, budget.budget, [&] { return pred(events_); }))
                return ::testing::AssertionSuccess();
        }
        return WaitFailed(what, budget, WaitClock::now() - start, [this] { return describe(); });
    }
    // Waits until one event satisfies pred.
    ::testing::AssertionResult waitFor(const std::function<bool(const PanelEvent &)> &pred,
                                       Millis plain = Millis(60000),
                                       const std::string &what = "the panel call awaited") {
        return waitUntil(
            [&](const std::vector<PanelEvent> &events) {
                for (const PanelEvent &e : events)
                    if (pred(e))
                        return true;
                return false;
            },
            plain, what);
    }
    // The last calls, for a wait that ran out.
    std::string describe(size_t last = 12) const {
        const std::vector<PanelEvent> all = events();
        const size_t shown = std::min(all.size(), last);
        std::ostringstream out;
        out << "panel calls, last " << shown << " of " << all.size() << ":";
        for (size_t i = all.size() - shown; i < all.size(); ++i)
            out << "\n  " << (all[i].fromWindow ? "window: " : "worker: ") << all[i];
        return out.str();
    }
    bool buttonEnabled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return buttonEnabled_;
    }

private:
    void record(PanelEvent e) {
        e.thread = std::this_thread::get_id();
        e.fromWindow = e.thread == window_;
        e.at = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (e.type == PanelEvent::Type::Button)
                buttonEnabled_ = e.enabled;
            events_.push_back(e);
        }
        changed_.notify_all();
        if (onEvent)
            onEvent(e);
    }

    const std::thread::id window_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PanelEvent> events_;
    bool buttonEnabled_ = true;
};

// The station as the window sets it up: connected at start-up, the map
// configured for the controller's matrix.
struct Station {
    EmulatedBoard board;
    RecordingPanel panel;
    std::unique_ptr<MapModel> map = std::make_unique<MapModel>();
    StationCore core{StationConfig{}, panel, *map, StationCore::Instance::Unchecked};
    StationContext &context = core.Context();
    TestSequence &sequence = core.Sequence();
    RunControl &runs = core.Runs();

    explicit Station(boardsim::BoardConfig config = {}, bool configureMap = true)
        : board(std::move(config)) {
        if (configureMap && context.Connect() == RESULT_OK)
            configure_map(*map, context.Device()->info->matrix_x_size,
                          context.Device()->info->matrix_y_size);
    }
    // A run still going is stopped as closing the window stops it; one that
    // does not stop within the budget would outlive what it uses, so the
    // test program ends there, with the state (the core would wait for it
    // without end).
    ~Station() {
        runs.RequestStop();
        const WaitBudget budget(Millis(30000));
        if (!runs.WaitForWorker(budget.budget))
            StopTheTestProgram("a run still going at the end of the test did not stop within " +
                               budget.Said());
    }

    // Presses Test and waits for every run to end.
    void run() {
        runs.StartRun();
        waitIdle();
    }
    // Waits for every run to end, for `plain` in a plain build.
    void waitIdle(Millis plain = Millis(120000)) {
        const WaitBudget budget(plain);
        const WaitClock::time_point start = WaitClock::now();
        if (!runs.WaitForWorker(budget.budget))
            FAIL() << WaitFailed("every run to end", budget, WaitClock::now() - start, [this] {
                          return describe();
                      }).message();
    }
    // What a failed wait or the watchdog says of the station.
    std::string describe() {
        std::ostringstream out;
        out << "run going: " << (runs.IsRunning() ? "yes" : "no")
            << ", worker alive: " << (runs.WaitForWorker(Millis(0)) ? "no" : "yes")
            << "\nboard: " << board.exchanges() << " exchanges, " << streams()
            << " reading cycles of test 7\n"
            << panel.describe();
        return out.str();
    }
    long streams() {
        return board.board().with_stream([](boardsim::DeltaStream &s) { return s.streams(); });
    }

    // The map as it stands when the panel is given `text`, copied then.
    std::shared_ptr<const MapData> mapWhenShown(const std::string &text) {
        auto shown = std::make_shared<MapData>();
        panel.onEvent = [this, shown, text](const PanelEvent &e) {
            if (e.text == text)
                map->CopyLive(shown.get());
        };
        return shown;
    }

    // The watchdog's view of a test stuck outside a wait.
    ScopedStateReport stateReport{[this] { return describe(); }};
};

// Every node of a frame the run kept (X line by X line) holds the value the
// map showed for it.
inline void ExpectFrameAsShown(const FrameRecord &frame, const MapData &shown) {
    for (int x = 0; x < MATRIX_X_LINES; ++x)
        for (int y = 0; y < MATRIX_Y_LINES; ++y)
            ASSERT_EQ(frame.values[size_t(x * MATRIX_Y_LINES + y)], shown.value[y][x]) << x << "," << y;
}

}  // namespace quillfen::testing
