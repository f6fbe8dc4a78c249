#include "analysis/drift_store.h"
#include "analysis/stats.h"
#include "line/line_store.h"
#include "records/output_text.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/text_table.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records stats [--by day|station] [options]\n"
    "Runs, yield (passes of the judged runs: pass, finding, access error),\n"
    "first-pass yield and retest rate (runs with a board label are one board's\n"
    "attempts: its second run is a retest), the passes marked marginal (a node\n"
    "within its guard band of a limit), failures per test and per advice line.\n"
    "  --by day|station   one line per UTC day or per station as well\n";

std::string percent(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", ratio * 100);
    return text;
}

std::vector<std::string> counts_row(const analysis::YieldCounts &c) {
    return {c.key,
            std::to_string(c.runs),
            std::to_string(c.passes),
            std::to_string(c.failures),
            std::to_string(c.stopped),
            std::to_string(c.incomplete),
            percent(c.Yield()),
            percent(c.FirstPassYield()),
            percent(c.RetestRate())};
}

// The counts as a table under the key's heading; a key too long for the
// width stands on its own line above its numbers.
void print_counts(const std::string &keyHeading, const std::vector<analysis::YieldCounts> &counts) {
    std::vector<std::vector<std::string>> rows;
    for (const analysis::YieldCounts &c : counts)
        rows.push_back(counts_row(c));
    const std::vector<TableColumn> columns = {{keyHeading, false, false, true},
                                              {"runs", true},
                                              {"pass", true},
                                              {"fail", true},
                                              {"stopped", true},
                                              {"incomplete", true},
                                              {"yield", true},
                                              {"first-pass", true},
                                              {"retests", true}};
    for (const std::string &line : table_lines(columns, rows, output_width()))
        std::printf("%s\n", line.c_str());
}

}  // namespace

int verb_stats(const Args &argv) {
    Arguments args("stats", argv);
    std::string path, name;
    RunFilter filter;
    analysis::StatsGrouping grouping = analysis::StatsGrouping::None;
    while (args.NextOption(&name)) {
        if (name == "--help" || name == "-h") {
            std::printf("%s%s%s", HELP, FILTER_HELP, RECORDS_HELP);
            return 0;
        }
        if (name == "--by") {
            const std::string value = args.Value();
            if (value == "day")
                grouping = analysis::StatsGrouping::Day;
            else if (value == "station")
                grouping = analysis::StatsGrouping::Station;
            else
                throw UsageError("--by wants day or station, not \"" + value + "\"");
        } else if (!take_common_option(args, name, &path, &filter)) {
            args.Unknown(name);
        }
    }
    if (auto extra = args.NextWord())
        throw UsageError("stats: unexpected \"" + *extra + "\"");
    auto db = line::open_source_for_reading(records_path(path));
    resolve_runs(*db, &filter);
    const analysis::RunStats stats = analysis::run_stats(*db, filter, grouping);
    print_counts("", {stats.total});
    // Passes that came close to a limit: advisory, they stay passes.
    if (stats.total.passes > 0)
        std::printf("passed, marginal: %lld of %lld passes\n",
                    (long long)analysis::marginal_passes(*db, filter), (long long)stats.total.passes);
    if (!stats.groups.empty()) {
        std::printf("\n");
        print_counts(grouping == analysis::StatsGrouping::Day ? "day (UTC)" : "station", stats.groups);
    }
    const int width = output_width();
    if (!stats.failuresByTest.empty()) {
        std::printf("\nfailures per test\n");
        for (const auto &[test, count] : stats.failuresByTest)
            std::printf("  test %d  %lld\n", test, (long long)count);
    }
    if (!stats.failuresByAdvice.empty()) {
        std::printf("\nfailures per advice line\n");
        for (const auto &[line, count] : stats.failuresByAdvice) {
            char runs[32];
            const int margin = std::snprintf(runs, sizeof runs, "  %6lld  ", (long long)count);
            const std::vector<std::string> lines = wrap_text(printable(line), width - margin);
            for (size_t i = 0; i < lines.size(); ++i)
                std::printf("%-*s%s\n", margin, i == 0 ? runs : "", lines[i].c_str());
        }
    }
    return 0;
}

}  // namespace quillfen::records::tool
