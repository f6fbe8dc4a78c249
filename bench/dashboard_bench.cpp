// The dashboard's API answers over the line benchmark's database
// (line_database.h), at 200,000 runs and at 20,000 runs from 20 stations
// spread over 2024: the time of each answer as the server makes it (query,
// figures and JSON), with its 95th percentile over the iterations (p95_ms).
// The period views select the last 30 days of the data, the year views all
// of it.
#include "bench/line_database.h"
#include "dashboard/api.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace quillfen::dashboard {
namespace {

// Times the dashboard's answers to fixed API requests by calling answer_api directly on the line
// database. main registers the whole endpoint list once for each database size; the benchmark
// library then runs Answer for each entry, which fills a {run} or {cause} placeholder from the
// stored data, parses the target and only then starts timing. A database is opened, and generated
// if need be, when the first benchmark of its size runs, outside the timed loop.
constexpr const char *PERIOD = "since=2024-12-02&until=2024-12-31";
constexpr const char *YEAR = "since=2024-01-01&until=2024-12-31";

// The target is taken by value because placeholders are replaced in place: the library may call
// this function several times to settle the iteration count, and each call must start from the
// text with its placeholder.
void Answer(benchmark::State &state, int runs, std::string target) {
    records::SqlSource &db = *records::bench::line_database(runs).db;
    if (target.find("{run}") != std::string::npos) {
        records::RunFilter newest;
        newest.limit = 1;
        target.replace(target.find("{run}"), 5, records::list_runs(db, newest).front().id);
    }
    if (target.find("{cause}") != std::string::npos) {
        // The commonest cause of the period, as its Pareto bar gives it.
        const std::string cause = answer_api(db, parse_target(std::string("/api/failures?") + PERIOD)).body;
        const size_t at = cause.find("\"cause\":\"") + 9;
        std::string encoded;
        // Every byte is percent-encoded, so a cause in UTF-8 or with an & stays one query value: A
        // becomes %41. As unsigned char, a byte above 7F still prints as two digits, all that part
        // has room for.
        for (unsigned char c : cause.substr(at, cause.find('"', at) - at)) {
            char part[4];
            std::snprintf(part, sizeof part, "%%%02X", c);
            encoded += part;
        }
        target.replace(target.find("{cause}"), 7, encoded);
    }
    const RequestTarget request = parse_target(target);
    std::vector<double> millis;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The qualified name means the answer's type; plain Answer would be this function.
        const dashboard::Answer answer = answer_api(db, request);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Any other status marks the benchmark as failed, with the body as its message, so that an
        // error's time is not taken for an answer's.
        if (answer.status != 200)
            state.SkipWithError(answer.body.c_str());
        bytes = answer.body.size();
    }
    std::sort(millis.begin(), millis.end());
    // The index rounds down: 40 samples give 38, the 39th shortest time.
    state.counters["p95_ms"] = millis.empty() ? 0 : millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["bytes"] = double(bytes);
}

void Register(int runs) {
    const std::string n = std::to_string(runs);
    const std::pair<const char *, std::string> endpoints[] = {
        {"overview_30_days", std::string("/api/overview?") + PERIOD},
        {"failures_30_days", std::string("/api/failures?") + PERIOD},
        {"failures_year", std::string("/api/failures?") + YEAR},
        {"map_failures_year", std::string("/api/map?kind=failures&") + YEAR},
        {"map_raw_mean_30_days", std::string("/api/map?kind=raw-mean&") + PERIOD},
        {"runs_page", std::string("/api/runs?page_size=50&") + PERIOD},
        {"runs_page_one_station", std::string("/api/runs?page_size=50&station=line-7&") + PERIOD},
        {"board_history", std::string("/api/runs?label=B1000&") + YEAR},
        {"run", "/api/run?id={run}"},
        {"export_csv_one_day", "/api/export?format=csv&since=2024-12-30&until=2024-12-30"},
        {"runs_of_a_cause_30_days", std::string("/api/runs?page_size=50&cause={cause}&") + PERIOD},
        {"spc_alarms", "/api/spc/alarms"},
        {"spc_capability_30_days", std::string("/api/spc/capability?") + PERIOD},
        {"spc_capability_one_station_30_days", std::string("/api/spc/capability?station=line-7&") + PERIOD},
        {"spc_chart_one_station_year", std::string("/api/spc/chart?station=line-7&node=40,3&") + YEAR},
        {"map_cpk_one_station_30_days", std::string("/api/map?kind=cpk&station=line-7&") + PERIOD},
        {"map_drift_one_station", std::string("/api/map?kind=drift&station=line-7&") + PERIOD},
    };
    for (const auto &[name, target] : endpoints)
        benchmark::RegisterBenchmark((std::string(name) + "/" + n + "_runs").c_str(), Answer, runs, target)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
}

}  // namespace
}  // namespace quillfen::dashboard

int main(int argc, char **argv) {
    // Registration must come before RunSpecifiedBenchmarks, which runs what is registered by then.
    quillfen::dashboard::Register(20000);
    quillfen::dashboard::Register(200000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
