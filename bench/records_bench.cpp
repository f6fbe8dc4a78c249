// The records store's costs.
//
//   RecordRun       one whole run through the recording observer into a
//                   store on disk: 7 tests with measurements, a 32 x 52 raw
//                   frame, its range flags and the coverage frame, the report
//                   texts; the time a run spends in the observer
//   List*, Stats*,  the queries over a generated store of 100,000 runs, each
//   ShortIds,
//   Map*            with a raw frame (flags and coverage too), spread over a
//                   year, three stations, labelled boards with retests. The
//                   store is generated once into the build folder
//                   (records-bench-100k.sqlite) and reused while its
//                   tables are this build's.
#include "bench/bench_days.h"
#include "analysis/capability_report.h"
#include "analysis/control_charts.h"
#include "analysis/node_series.h"
#include "analysis/run_rules.h"
#include "analysis/node_maps.h"
#include "analysis/stats.h"
#include "records/node_totals.h"
#include "records/queries.h"
#include "records/recording_observer.h"
#include "records/schema.h"
#include "records/store.h"
#include "tests/support/synthetic_run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

namespace quillfen::records {
namespace {

using namespace quillfen::analysis;

namespace fs = std::filesystem;
constexpr int STORE_RUNS = 100000;
const char *const STORE_PATH = "records-bench-100k.sqlite";

void RecordRun(benchmark::State &state) {
    char pattern[] = "/tmp/quillfen-records-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    RecordingObserver observer(folder + "/records.sqlite", {"bench", "bench-host", "1.1.0"});
    const testing::SyntheticRun run = testing::make_run(7);
    testing::play(observer, run);  // creates the store
    for (auto _ : state)
        testing::play(observer, run);
    if (observer.Failing())
        state.SkipWithError(observer.TakeError().value_or("").c_str());
    state.counters["store_MB"] = double(fs::file_size(folder + "/records.sqlite")) / 1e6;
    fs::remove_all(folder);
}
BENCHMARK(RecordRun)->Unit(benchmark::kMillisecond)->MinTime(3);

// 100,000 runs over 2024: about 274 a day from three stations; nine in ten
// boards carry a label and one in ten of those is tested twice; one run in
// eight fails at a test from 2 to 7. Written with the store's own writers.
void generate_store(const std::string &path) {
    fs::remove(path);
    OpenNote note;
    auto db = open_store_for_writing(path, &note);
    std::map<std::pair<std::string, std::string>, NodeTotals> totals;
    std::mt19937 random(1);
    const char *stations[] = {"line-1", "line-2", "line-3"};
    for (int i = 0; i < STORE_RUNS;) {
        Transaction transaction(*db);
        for (int end = std::min(STORE_RUNS, i + 2000); i < end; ++i) {
            const int failAt = random() % 8 == 0 ? 2 + int(random() % 6) : 0;
            const testing::SyntheticRun run = testing::make_run(unsigned(i), failAt);
            RunStart start;
            start.id = new_run_id();
            const int day = i * 366 / STORE_RUNS;
            const int second = (i * 86400 / (STORE_RUNS / 366 + 1)) % 86400;
            char at[64];
            std::snprintf(at, sizeof at, "%sT%02d:%02d:%02d.000000Z", day_of_year(day).c_str(),
                          second / 3600, second / 60 % 60, second % 60);
            start.startedAt = at;
            start.station = {stations[i % 3], stations[i % 3], "1.1.0"};
            if (i % 10 != 0)
                start.label = "B" + std::to_string(i % 9 == 0 ? i - 5 : i);  // 1 in 9: a retest
            start.board = run.board;
            write_run_start(*db, start);
            std::vector<ReportSegment> report{{0, TextKind::Header, "[此次样品测试时间是: ...]\r\n\r\n"}};
            for (const TestRecord &t : run.tests) {
                write_test(*db, start.id, t);
                report.push_back({t.number, TextKind::Heading, testing::heading(t.number)});
                report.push_back({t.number, t.outcome == TestOutcome::Pass ? TextKind::Pass : TextKind::Fail,
                                  std::to_string(t.number) + ".测试:通过\r\n\r\n"});
            }
            write_report(*db, start.id, 0, report);
            NodeTotals &dayTotals = totals.try_emplace({day_of_year(day), start.station.name},
                                                       MATRIX_X_LINES, MATRIX_Y_LINES).first->second;
            std::vector<uint8_t> failed(MATRIX_NODES, 0);
            bool checked = false;
            for (const FrameRecord &f : run.frames) {
                write_frame(*db, start.id, f);
                if (f.kind == "raw") {
                    dayTotals.AddRaw(f.values);
                    continue;
                }
                checked = true;
                for (size_t n = 0; n < f.values.size(); ++n)
                    failed[n] |= f.kind == "raw-flags" ? f.values[n] != 0 : f.values[n] == 0;
            }
            dayTotals.checkedRuns += checked;
            for (size_t n = 0; n < failed.size(); ++n)
                dayTotals.failures[n] += failed[n];
            write_run_end(*db, start.id, at, verdict_name(run.verdict), run.endedAt);
        }
        transaction.Commit();
    }
    Transaction transaction(*db);
    for (const auto &[key, t] : totals)
        add_day_totals(*db, key.first, key.second, t);
    transaction.Commit();
    db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

Database &big_store() {
    static std::unique_ptr<Database> db = [] {
        bool ready = false;
        // Reused while it has every run and this build's tables.
        if (fs::exists(STORE_PATH)) {
            auto existing = open_store_for_reading(STORE_PATH);
            ready = existing->QueryInt("SELECT COUNT(*) FROM runs") == STORE_RUNS;
            for (const Table &table : schema_tables()) {
                Statement same = existing->Prepare("SELECT COUNT(*) FROM sqlite_master WHERE sql = ?");
                same.Bind(1, create_table_sql(table, Dialect::Sqlite));
                ready = ready && same.Step() && same.Int(0) == 1;
            }
        }
        if (!ready) {
            std::fprintf(stderr, "generating %s (%d runs)...\n", STORE_PATH, STORE_RUNS);
            generate_store(STORE_PATH);
        }
        return open_store_for_reading(STORE_PATH);
    }();
    return *db;
}

RunFilter filter_of(const char *verdict, int endedAt, const char *label, const char *since,
                    const char *until) {
    RunFilter f;
    f.verdict = verdict;
    f.endedAt = endedAt;
    f.label = label;
    f.since = since;
    f.until = until;
    return f;
}

void List(benchmark::State &state, RunFilter filter) {
    Database &db = big_store();
    filter.limit = int(state.range(0));
    size_t rows = 0;
    for (auto _ : state)
        rows = list_runs(db, filter).size();
    state.counters["rows"] = double(rows);
}
BENCHMARK_CAPTURE(List, newest, RunFilter{})->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(List, failed_at_6, filter_of("failed", 6, "", "", ""))->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(List, one_board, filter_of("", 0, "B13", "", ""))->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(List, one_day, filter_of("", 0, "", "2024-06-01", "2024-06-01T23:59"))->Arg(0)->Unit(benchmark::kMillisecond);

// The short ids list prints beside its rows: the newest N runs' ids, each
// made unique among the whole store.
void ShortIds(benchmark::State &state) {
    Database &db = big_store();
    RunFilter newest;
    newest.limit = int(state.range(0));
    std::vector<std::string> ids;
    for (const RunRow &run : list_runs(db, newest))
        ids.push_back(run.id);
    size_t longer = 0;
    for (auto _ : state) {
        longer = 0;
        for (const std::string &id : short_run_ids(db, ids))
            longer += id.size() > 8;
    }
    state.counters["rows"] = double(ids.size());
    state.counters["longer_than_8"] = double(longer);
}
BENCHMARK(ShortIds)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);

void Stats(benchmark::State &state, StatsGrouping grouping, RunFilter filter) {
    Database &db = big_store();
    RunStats stats;
    for (auto _ : state)
        stats = run_stats(db, filter, grouping);
    state.counters["runs"] = double(stats.total.runs);
    state.counters["fpy_pct"] = stats.total.FirstPassYield() * 100;
    state.counters["retest_pct"] = stats.total.RetestRate() * 100;
}
BENCHMARK_CAPTURE(Stats, all, StatsGrouping::None, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, by_day, StatsGrouping::Day, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, by_station, StatsGrouping::Station, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, one_day, StatsGrouping::None, filter_of("", 0, "", "2024-06-01", "2024-06-02"))->Unit(benchmark::kMillisecond);

void Map(benchmark::State &state, NodeMapKind kind, RunFilter filter) {
    Database &db = big_store();
    NodeMap map;
    for (auto _ : state)
        map = node_map(db, kind, filter);
    state.counters["runs"] = double(map.runs);
}
BENCHMARK_CAPTURE(Map, failures_all, NodeMapKind::Failures, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, raw_mean_all, NodeMapKind::RawMean, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, raw_spread_all, NodeMapKind::RawSpread, RunFilter{})->Unit(benchmark::kMillisecond);
// A partial day at each end: the totals of the whole days plus two days' frames.
BENCHMARK_CAPTURE(Map, raw_mean_partial_days, NodeMapKind::RawMean, filter_of("", 0, "", "2024-03-01T12:00", "2024-09-01T12:00"))->Unit(benchmark::kMillisecond);
// Filters the totals cannot answer read every selected frame.
BENCHMARK_CAPTURE(Map, failures_of_failed_runs, NodeMapKind::Failures, filter_of("failed", 0, "", "", ""))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, raw_mean_of_passes, NodeMapKind::RawMean, filter_of("pass", 0, "", "", ""))->Unit(benchmark::kMillisecond)->Iterations(1);


// Capability of every node of every station (and test 7's seconds) over the
// selected runs, worst first: what `spc capability` prints.
void Capability(benchmark::State &state, RunFilter filter) {
    Database &db = big_store();
    size_t rows = 0;
    for (auto _ : state)
        rows = capability_report(db, filter).size();
    state.counters["characteristics"] = double(rows);
}
BENCHMARK_CAPTURE(Capability, all, RunFilter{})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Capability, one_station_a_month, filter_of("", 0, "", "2024-06-01", "2024-06-30"))->Unit(benchmark::kMillisecond);

// A node's control chart from its frames over about 10,000 runs of one
// station: the values, the chart, the Nelson rules and the picture's layout.
void NodeChart(benchmark::State &state) {
    Database &db = big_store();
    RunFilter filter = filter_of("", 0, "", "2024-01-01", "2024-04-20");
    filter.station = "line-1";
    size_t points = 0, violations = 0;
    for (auto _ : state) {
        const NodeSeries series = node_series(db, filter, 3, 40);
        const IndividualsChart chart = individuals_chart(series.values);
        std::vector<double> z;
        for (const ChartPoint &p : chart.individuals.points) z.push_back(p.z);
        violations = find_violations(z, nelson_rules()).size();
        points = series.values.size();
    }
    state.counters["runs"] = double(points);
    state.counters["violations"] = double(violations);
}
BENCHMARK(NodeChart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillfen::records

BENCHMARK_MAIN();
