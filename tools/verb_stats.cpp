#include "analysis/stats.h"
#include "line/line_store.h"
#include "records/output_text.h"
#include "records/store.h"
#include "sequence/run_outcome.h"
#include "tools/cli_options.h"
#include "tools/text_table.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records stats [--by day|station] [options]\n"
    "Runs by how they ended: judged (passed, failed: a test found the board bad)\n"
    "and not judged (errors: an access error; stopped; incomplete), each apart.\n"
    "Yield and first-pass yield are over judged runs only; the retest rate counts\n"
    "judged runs after a board's first (runs with a board label are one board's\n"
    "attempts). Failures and errors per test, failures per advice line.\n"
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
            std::to_string(c.errors),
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
                                              {category_name(RunCategory::Passed), true},
                                              {category_name(RunCategory::Failed), true},
                                              {category_name(RunCategory::Error), true},
                                              {category_name(RunCategory::Stopped), true},
                                              {category_name(RunCategory::Incomplete), true},
                                              {"yield", true},
                                              {"first-pass", true},
                                              {"retests", true}};
    for (const std::string &line : table_lines(columns, rows, output_width()))
        std::printf("%s\n", line.c_str());
}

}  // namespace

int verb_stats(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    const std::string &path = common.recordsPath;
    analysis::StatsGrouping grouping = analysis::StatsGrouping::None;
    const VerbLine command{"stats", HELP, SharedOptions::StoreAndFilter,
                           {{"--by", true, [&](const std::string &value) {
                                 if (value == "day")
                                     grouping = analysis::StatsGrouping::Day;
                                 else if (value == "station")
                                     grouping = analysis::StatsGrouping::Station;
                                 else
                                     throw UsageError("--by wants day or station, not \"" + value +
                                                      "\"");
                             }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    auto db = line::open_source_for_reading(records_path(path));
    resolve_runs(*db, &filter);
    const analysis::RunStats stats = analysis::run_stats(*db, filter, grouping);
    print_counts("", {stats.total});
    if (!stats.groups.empty()) {
        std::printf("\n");
        print_counts(grouping == analysis::StatsGrouping::Day ? "day (UTC)" : "station", stats.groups);
    }
    const int width = output_width();
    for (const auto &[heading, byTest] : {std::pair{"failures per test", &stats.failuresByTest},
                                          std::pair{"errors per test", &stats.errorsByTest}}) {
        if (byTest->empty())
            continue;
        std::printf("\n%s\n", heading);
        for (const auto &[test, count] : *byTest)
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
