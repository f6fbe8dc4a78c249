// Process control's costs per recorded run.
//
//   DriftUpdateStation  the EWMA and CUSUM of all 1,664 nodes taking one
//                       run's values: the arithmetic alone
//   AdvanceAfterRun     what the station does after recording a run: read
//                       the run's raw frame and the station's state, update
//                       every node, write the state back, in one transaction
//                       on a store on disk (the recording itself not timed)
#include "analysis/drift_store.h"
#include "records/recording_observer.h"
#include "records/store.h"
#include "tests/support/synthetic_run.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace quillfen::analysis {
namespace {

namespace fs = std::filesystem;

void DriftUpdateStation(benchmark::State &state) {
    const DriftParameters parameters;
    std::vector<DriftState> nodes(MATRIX_NODES);
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    std::vector<double> z(MATRIX_NODES * 16);
    for (double &v : z) v = normal(random);
    size_t run = 0;
    int signals = 0;
    for (auto _ : state) {
        const double *values = &z[(run++ % 16) * MATRIX_NODES];
        for (int i = 0; i < MATRIX_NODES; ++i) signals += drift_update(nodes[size_t(i)], values[i], parameters).Any();
        benchmark::DoNotOptimize(signals);
    }
}
BENCHMARK(DriftUpdateStation)->Unit(benchmark::kMicrosecond);

void AdvanceAfterRun(benchmark::State &state) {
    char pattern[] = "/tmp/quillfen-spc-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/records.sqlite";
    const records::StationInfo station{"bench-1", "bench", "1"};
    records::RecordingObserver recorder(path, station);
    DriftSettings settings;
    settings.baselineRuns = 20;
    unsigned seed = 0;
    auto advance = [&] {
        auto db = records::open_existing_store(path);
        records::Transaction transaction(*db);
        const DriftAdvance done = advance_drift(*db, station.name, settings);
        transaction.Commit();
        return done;
    };
    // A complete baseline first.
    for (int i = 0; i < 21; ++i) {
        records::testing::play(recorder, records::testing::make_run(++seed));
        advance();
    }
    // Opened as the recording observer opens it (WAL, synchronous NORMAL).
    const std::unique_ptr<records::Database> store = records::open_existing_store(path);
    records::Database &db = *store;
    int64_t taken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        records::testing::play(recorder, records::testing::make_run(++seed));
        state.ResumeTiming();
        records::Transaction transaction(db);
        taken += advance_drift(db, station.name, settings).runs;
        transaction.Commit();
    }
    if (taken != int64_t(state.iterations())) state.SkipWithError("a run was not taken");
    fs::remove_all(folder);
}
BENCHMARK(AdvanceAfterRun)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace quillfen::analysis

BENCHMARK_MAIN();
