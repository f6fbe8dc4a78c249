// The map's paint and its cost to the window thread.
//
//   PaintValues      one full paint of the station's 52 x 32 map with values
//                    into a 1200 x 740 picture (goal: median <= 4 ms), at a
//                    pixel ratio of 1 or 2 (arg: a 200 % screen paints
//                    2400 x 1480 pixels)
//   PaintMarked      the same with every node masked (state 1) or touched
//                    (state 32), at a pixel ratio of 1 or 2
//   WidgetRepaint    the widget's whole paint: copy out, paint, copy to screen
//   WindowThreadCpu  the window thread's CPU over a few seconds with the map
//                    shown: idle (arg 0, goal < 2 % of a core), or with a worker
//                    writing new values every arg milliseconds
#include "access/controller_kind.h"
#include "mapview/map_paint.h"
#include "mapview/map_widget.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using Clock = std::chrono::steady_clock;

const int WIDTH = 1200;
const int HEIGHT = 740;

// Raw values spread over and beyond 14000..18000, as the range test shows them.
std::unique_ptr<MapData> station_map(int16_t state, int seed = 0) {
    auto map = std::make_unique<MapData>();
    map->cols = MATRIX_Y_LINES;
    map->rows = MATRIX_X_LINES;
    map->rangeMin = RANGE_CHECK_MIN;
    map->rangeMax = RANGE_CHECK_MAX;
    for (int c = 0; c < MATRIX_Y_LINES; ++c)
        for (int r = 0; r < MATRIX_X_LINES; ++r) {
            map->value[c][r] = 13500 + (c * 97 + r * 131 + seed * 17) % 5000;
            map->state[c][r] = state;
        }
    return map;
}

double median_ms(std::vector<double> *samples) {
    auto middle = samples->begin() + samples->size() / 2;
    std::nth_element(samples->begin(), middle, samples->end());
    return *middle;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Median wall time and median CPU time of one paint: on a loaded machine the
// CPU time is the paint's own cost.
void run_events_for(int ms);

void paint_loop(benchmark::State &state, const MapData &map, int ratio) {
    QImage picture(WIDTH * ratio, HEIGHT * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpuStart = thread_cpu_seconds();
        PaintMap(&picture, map, MapPointer{});
        cpu.push_back((thread_cpu_seconds() - cpuStart) * 1e3);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["median_ms"] = median_ms(&wall);
    state.counters["median_cpu_ms"] = median_ms(&cpu);
}

void PaintValues(benchmark::State &state) { paint_loop(state, *station_map(NODE_NORMAL), int(state.range(0))); }
BENCHMARK(PaintValues)->ArgName("ratio")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void PaintMarked(benchmark::State &state) {
    paint_loop(state, *station_map(int16_t(state.range(0))), int(state.range(1)));
}
BENCHMARK(PaintMarked)
    ->ArgNames({"state", "ratio"})
    ->ArgsProduct({{NODE_MASKED, NODE_TOUCHED}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The map as the window shows it after the raw-data test: configured for the
// station's matrix, the raw values on the range check's scale, shown and settled.
struct ShownMap {
    MapModel model;
    MapUIEx widget{&model};

    ShownMap() {
        widget.resize(WIDTH, HEIGHT);
        widget.show();
        widget.Configure(MATRIX_X_LINES, MATRIX_Y_LINES);
        model.SetRange(RANGE_CHECK_MAX, RANGE_CHECK_MIN);
        model.SetValues(*station_map(NODE_NORMAL));
        run_events_for(300);
    }
};

void WidgetRepaint(benchmark::State &state) {
    ShownMap shown;
    MapUIEx &widget = shown.widget;
    std::vector<double> wall, cpu;
    const uint64_t paintsBefore = widget.paintCount();
    for (auto _ : state) {
        auto start = Clock::now();
        double cpuStart = thread_cpu_seconds();
        widget.repaint();
        cpu.push_back((thread_cpu_seconds() - cpuStart) * 1e3);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["median_ms"] = median_ms(&wall);
    state.counters["median_cpu_ms"] = median_ms(&cpu);
    state.counters["paints"] = double(widget.paintCount() - paintsBefore);
}
BENCHMARK(WidgetRepaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window thread runs the event loop with the map shown for a few seconds;
// a worker thread writes a new record every `period` ms (0: no worker).
void WindowThreadCpu(benchmark::State &state) {
    const int periodMs = int(state.range(0));
    const int runMs = 4000;
    ShownMap shown;
    MapModel &model = shown.model;
    MapUIEx &widget = shown.widget;

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread worker;
        uint64_t records = 0;
        if (periodMs > 0) {
            worker = std::thread([&] {
                auto next = Clock::now();
                for (int seed = 1; !stop; ++seed) {
                    model.SetValues(*station_map(NODE_NORMAL, seed));
                    ++records;
                    next += std::chrono::milliseconds(periodMs);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        const uint64_t paintsBefore = widget.paintCount();
        const double cpuBefore = thread_cpu_seconds();
        const auto wallBefore = Clock::now();
        run_events_for(runMs);
        const double cpu = thread_cpu_seconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        stop = true;
        if (worker.joinable())
            worker.join();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["paints_per_s"] = double(widget.paintCount() - paintsBefore) / wall;
        state.counters["records_per_s"] = double(records) / wall;
    }
}
BENCHMARK(WindowThreadCpu)
    ->Arg(0)
    ->Arg(80)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillfen

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
