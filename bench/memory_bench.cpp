// The heap a burn-in keeps: quillfen-run's runs, in process, on the emulated
// board (no latency, a finger that covers the panel in two reading cycles),
// on the station core with the runner's summary and its quiet terminal
// report; with records, on a store of the benchmark's own.
//
//   BurnIn/records:R/runs:N   after 100 runs of warm-up (SQLite's page cache
//                             and the board's report log fill, the heap's
//                             arenas settle), N more runs:
//     heap_bytes_per_run      growth of the heap in use (mallinfo2's
//                             uordblks) over the N runs, per run
//     rss_bytes_per_run       growth of the resident set (VmRSS) per run
//     sqlite_bytes            what SQLite holds at the end (its page cache)
//
// The heap here is the station's and the emulation's together (the board
// model and the umockdev preload run in this process): the figures bound the
// station's own per-run growth from above.
#include "mapview/map_setup.h"
#include "runner/run_summary.h"
#include "runner/terminal_report.h"
#include "station/station_core.h"
#include "tests/support/emulated_board.h"
#include "tests/support/heap_in_use.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quillfen {
namespace {

// SQLite's page cache (512 KiB) fills in about 70 runs of this board.
constexpr int WARM_UP_RUNS = 100;

long rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kib)
            return kib * 1024;
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

long long sqlite_bytes() {
    sqlite3_int64 used = 0, highwater = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highwater, 0);
    return used;
}

// quillfen-run --quiet [--no-records] --repeat: the station core with its
// summary and quiet terminal report, on one emulated board.
class Runner {
public:
    explicit Runner(bool records) : board_(fast_finger()) {
        StationConfig config;
        config.station.name = "memory-bench";
        if (records) {
            char folder[] = "/tmp/quillfen-memory-bench-XXXXXX";
            if (mkdtemp(folder) != nullptr) {
                folder_ = folder;
                config.recordsPath = folder_ + "/records.sqlite";
            }
        }
        core_ = std::make_unique<StationCore>(std::move(config), report_, map_,
                                              StationCore::Instance::Unchecked);
        StationContext &context = core_->Context();
        if (context.Connect() == RESULT_OK)
            configure_map(map_, context.Device()->info->matrix_x_size,
                          context.Device()->info->matrix_y_size);
        core_->Sequence().AddRunObserver(&report_);
        core_->Sequence().AddRunObserver(&summary_);
    }
    ~Runner() {
        core_->Context().Disconnect();
        core_.reset();
        std::fclose(null_);
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    // One run to its end; false when it did not pass or was not recorded.
    bool Run() {
        RunControl &runs = core_->Runs();
        runs.StartRun();
        while (!runs.WaitForWorker(std::chrono::seconds(1))) {
        }
        const records::RecordingObserver *recorder = core_->Recorder();
        return exit_status(summary_.Last()) == 0 && !(recorder && recorder->Failing());
    }
    // The summary's lines, as quillfen-run prints them at the end.
    size_t SummaryLines() const { return summary_lines(summary_).size(); }

private:
    static boardsim::BoardConfig fast_finger() {
        boardsim::BoardConfig config;
        config.stream.finger_radius = 52;
        return config;
    }

    testing::EmulatedBoard board_;
    MapModel map_;
    std::FILE *null_ = std::fopen("/dev/null", "w");
    TerminalReport report_{null_, false, false, true};
    RunSummary summary_;
    std::string folder_;
    std::unique_ptr<StationCore> core_;
};

void BurnIn(benchmark::State &state) {
    const bool records = state.range(0) != 0;
    const long runs = long(state.range(1));
    for (auto _ : state) {
        Runner runner(records);
        for (int run = 0; run < WARM_UP_RUNS; ++run) {
            if (!runner.Run()) {
                state.SkipWithError("a warm-up run did not pass");
                return;
            }
        }
        const double heap = double(testing::heap_in_use());
        const double rss = double(rss_bytes());
        for (long run = 0; run < runs; ++run) {
            if (!runner.Run()) {
                state.SkipWithError("a run did not pass");
                return;
            }
        }
        state.counters["heap_bytes_per_run"] = (double(testing::heap_in_use()) - heap) / double(runs);
        state.counters["rss_bytes_per_run"] = (double(rss_bytes()) - rss) / double(runs);
        state.counters["sqlite_bytes"] = double(sqlite_bytes());
        benchmark::DoNotOptimize(runner.SummaryLines());
    }
}
BENCHMARK(BurnIn)
    ->ArgNames({"records", "runs"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillfen

BENCHMARK_MAIN();
