#include "records/stats.h"
#include "records/line_store.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records stats [--by day|station] [options]\n"
    "Runs, yield (passes of the judged runs: pass, finding, access error),\n"
    "first-pass yield and retest rate (runs with a board label are one board's\n"
    "attempts: its second run is a retest), failures per test and per advice line.\n"
    "  --by day|station   one line per UTC day or per station as well\n";

std::string percent(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f%%", ratio * 100);
    return text;
}

void print_counts(const YieldCounts &c, const char *keyFormat) {
    std::printf(keyFormat, c.key.c_str());
    std::printf("runs %6lld  pass %6lld  fail %6lld  stopped %5lld  incomplete %5lld  "
                "yield %s  first-pass yield %s  retest rate %s\n",
                (long long)c.runs, (long long)c.passes, (long long)c.failures,
                (long long)c.stopped, (long long)c.incomplete, percent(c.Yield()).c_str(),
                percent(c.FirstPassYield()).c_str(), percent(c.RetestRate()).c_str());
}

}  // namespace

int verb_stats(const Args &argv) {
    Arguments args("stats", argv);
    std::string path, name;
    RunFilter filter;
    StatsGrouping grouping = StatsGrouping::None;
    while (args.NextOption(&name)) {
        if (name == "--help" || name == "-h") {
            std::printf("%s%s%s", HELP, FILTER_HELP, RECORDS_HELP);
            return 0;
        }
        if (name == "--by") {
            const std::string value = args.Value();
            if (value == "day")
                grouping = StatsGrouping::Day;
            else if (value == "station")
                grouping = StatsGrouping::Station;
            else
                throw UsageError("--by wants day or station, not \"" + value + "\"");
        } else if (!take_common_option(args, name, &path, &filter)) {
            args.Unknown(name);
        }
    }
    if (auto extra = args.NextWord())
        throw UsageError("stats: unexpected \"" + *extra + "\"");
    auto db = open_source_for_reading(records_path(path));
    const RunStats stats = run_stats(*db, filter, grouping);
    print_counts(stats.total, "%-12s");
    if (!stats.groups.empty()) {
        std::printf("\nby %s\n", grouping == StatsGrouping::Day ? "day" : "station");
        for (const YieldCounts &group : stats.groups)
            print_counts(group, "%-12s");
    }
    if (!stats.failuresByTest.empty()) {
        std::printf("\nfailures per test\n");
        for (const auto &[test, count] : stats.failuresByTest)
            std::printf("  test %d  %lld\n", test, (long long)count);
    }
    if (!stats.failuresByAdvice.empty()) {
        std::printf("\nfailures per advice line\n");
        for (const auto &[line, count] : stats.failuresByAdvice)
            std::printf("  %6lld  %s\n", (long long)count, line.c_str());
    }
    return 0;
}

}  // namespace quillfen::records::tool
