// Queries over the line's database of 200,000 runs from 20 stations
// (line_database.h: how it is made and kept).
//
//   Stats*   run_stats across the line (none / by day / by station / one
//            station / one day)
//   Map*     node maps from the day totals (failures, raw mean, raw spread;
//            the whole year, one station, partial days) and one map that
//            reads every selected frame (failed runs)
//   List*    the newest 50 runs, of the line and of one station
//   Capability*  every node's capability across the line and on one station
#include "analysis/capability_report.h"
#include "analysis/node_maps.h"
#include "analysis/stats.h"
#include "bench/line_database.h"

#include <benchmark/benchmark.h>

namespace quillfen::records {
namespace {

constexpr int LINE_RUNS = 200000;

line::PgConnection &line() { return *bench::line_database(LINE_RUNS).db; }

RunFilter filter_of(const char *verdict, const char *station, const char *since, const char *until) {
    RunFilter f;
    f.verdict = verdict;
    f.station = station;
    f.since = since;
    f.until = until;
    return f;
}

void Stats(benchmark::State &state, analysis::StatsGrouping grouping, RunFilter filter) {
    line::PgConnection &db = line();
    analysis::RunStats stats;
    for (auto _ : state)
        stats = analysis::run_stats(db, filter, grouping);
    state.counters["runs"] = double(stats.total.runs);
    state.counters["groups"] = double(stats.groups.size());
    state.counters["fpy_pct"] = stats.total.FirstPassYield() * 100;
}
BENCHMARK_CAPTURE(Stats, all, analysis::StatsGrouping::None, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, by_day, analysis::StatsGrouping::Day, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, by_station, analysis::StatsGrouping::Station, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, one_station, analysis::StatsGrouping::None, filter_of("", "line-7", "", ""))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stats, one_day_by_station, analysis::StatsGrouping::Station, filter_of("", "", "2024-06-01", "2024-06-02"))->Unit(benchmark::kMillisecond);

void Map(benchmark::State &state, analysis::NodeMapKind kind, RunFilter filter) {
    line::PgConnection &db = line();
    analysis::NodeMap map;
    for (auto _ : state)
        map = analysis::node_map(db, kind, filter);
    state.counters["runs"] = double(map.runs);
}
BENCHMARK_CAPTURE(Map, failures_all, analysis::NodeMapKind::Failures, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, raw_mean_all, analysis::NodeMapKind::RawMean, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, raw_spread_all, analysis::NodeMapKind::RawSpread, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, failures_one_station, analysis::NodeMapKind::Failures, filter_of("", "line-7", "", ""))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Map, raw_mean_partial_days, analysis::NodeMapKind::RawMean, filter_of("", "", "2024-03-01T12:00", "2024-09-01T12:00"))->Unit(benchmark::kMillisecond);
// A filter the day totals cannot answer reads every selected frame.
BENCHMARK_CAPTURE(Map, failures_of_failed_runs, analysis::NodeMapKind::Failures, filter_of("failed", "", "", ""))->Unit(benchmark::kMillisecond)->Iterations(2);

// Capability of every node of every station and of test 7's seconds, worst
// first (spc capability across the line).
void Capability(benchmark::State &state, RunFilter filter) {
    line::PgConnection &db = line();
    size_t rows = 0;
    for (auto _ : state)
        rows = analysis::capability_report(db, filter).size();
    state.counters["characteristics"] = double(rows);
}
BENCHMARK_CAPTURE(Capability, all, RunFilter{})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Capability, one_station, filter_of("", "line-7", "", ""))->Unit(benchmark::kMillisecond);

void List(benchmark::State &state, RunFilter filter) {
    line::PgConnection &db = line();
    filter.limit = 50;
    size_t rows = 0;
    for (auto _ : state)
        rows = list_runs(db, filter).size();
    state.counters["rows"] = double(rows);
}
BENCHMARK_CAPTURE(List, newest, RunFilter{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(List, one_station, filter_of("", "line-7", "", ""))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillfen::records

BENCHMARK_MAIN();
