/*
 * Prints run statistics from a records store as plain text: the totals first, then the groups
 * asked for, then failures and errors per test and failures per advice line. verb_stats parses the
 * options, opens the store, resolves the filter and fetches one RunStats that nearly the whole
 * report is printed from. The marginal passes come from a second query with the same filter, so
 * the filter must be final before either runs. print_counts serves the totals and the groups
 * alike.
 */
#include "analysis/drift_store.h"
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
    "attempts). The passes marked marginal (a node within its guard band of a\n"
    "limit). Failures and errors per test, failures per advice line.\n"
    "  --by day|station   one line per UTC day or per station as well\n";

// Takes a ratio, not a percentage: 0.9567 gives "95.7%". snprintf cuts a longer text to the buffer
// instead of overrunning it.
std::string percent(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", ratio * 100);
    return text;
}

void print_table(const std::vector<TableColumn> &columns,
                 const std::vector<std::vector<std::string>> &rows) {
    for (const std::string &line : table_lines(columns, rows, output_width()))
        std::printf("%s\n", line.c_str());
}

// Two tables under the key's heading: how the runs ended, each category
// apart, then the yields over the judged ones. A key too long for the width
// stands on its own line above its numbers.
void print_counts(const std::string &keyHeading, const std::vector<analysis::YieldCounts> &counts) {
    // The headings come from this array and the numbers from byCategory below. Nothing ties the
    // two together but their order, so a new category goes into the same place in both, or counts
    // land under the wrong heading.
    const RunCategory categories[] = {RunCategory::Passed, RunCategory::Failed, RunCategory::Error,
                                      RunCategory::Stopped, RunCategory::Incomplete};
    std::vector<TableColumn> ended = {{keyHeading, false, false, true}, {"runs", true}};
    for (RunCategory category : categories)
        ended.push_back({category_name(category), true});
    // Both lists are filled in one pass, so the rows of the two tables list the keys in the same
    // order.
    std::vector<std::vector<std::string>> endedRows, yieldRows;
    for (const analysis::YieldCounts &c : counts) {
        const int64_t byCategory[] = {c.passes, c.failures, c.errors, c.stopped, c.incomplete};
        std::vector<std::string> row = {c.key, std::to_string(c.runs)};
        for (int64_t count : byCategory)
            row.push_back(std::to_string(count));
        endedRows.push_back(std::move(row));
        yieldRows.push_back(
            {c.key, percent(c.Yield()), percent(c.FirstPassYield()), percent(c.RetestRate())});
    }
    print_table(ended, endedRows);
    std::printf("\n");
    print_table({{keyHeading, false, false, true},
                 {"yield", true},
                 {"first-pass", true},
                 {"retests", true}},
                yieldRows);
}

}  // namespace

int verb_stats(const Args &argv) {
    VerbArguments common;
    // References into common: they show what parse_verb stores there, so read them after it has
    // run.
    RunFilter &filter = common.filter;
    const std::string &path = common.recordsPath;
    analysis::StatsGrouping grouping = analysis::StatsGrouping::None;
    const VerbLine command{"stats", HELP, SharedOptions::StoreAndFilter,
                           {{"--by", true, [&](const std::string &value) {
                                 // Matches the two words exactly; anything else, an empty value
                                 // included, is a usage error. Without --by the grouping stays
                                 // None.
                                 if (value == "day")
                                     grouping = analysis::StatsGrouping::Day;
                                 else if (value == "station")
                                     grouping = analysis::StatsGrouping::Station;
                                 else
                                     throw UsageError("--by wants day or station, not \"" + value +
                                                      "\"");
                             }}}};
    // A false return means no report is wanted, which counts as success; bad arguments leave by
    // exception.
    if (!parse_verb(command, argv, &common))
        return 0;
    auto db = line::open_source_for_reading(store_to_read(path));
    // Works on the filter in place, so it has to come before run_stats and marginal_passes, which
    // both read the result.
    resolve_runs(*db, &filter);
    const analysis::RunStats stats = analysis::run_stats(*db, filter, grouping);
    // The total goes through the same tables as a list of one, with no heading over the key. The
    // marginal line is left out, and its query not run, when no run passed.
    print_counts("", {stats.total});
    // Passes that came close to a limit: advisory, they stay passes.
    if (stats.total.passes > 0)
        std::printf("passed, marginal: %lld of %lld passes\n",
                    (long long)analysis::marginal_passes(*db, filter), (long long)stats.total.passes);
    if (!stats.groups.empty()) {
        std::printf("\n");
        // Whatever is not Day is headed "station", so another grouping would need its own case
        // here.
        print_counts(grouping == analysis::StatsGrouping::Day ? "day (UTC)" : "station", stats.groups);
    }
    const int width = output_width();
    // The pairs hold pointers, so neither list is copied; an empty list loses its heading too.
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
            // snprintf returns the length written, which becomes the indent: two spaces, a count
            // padded to six, two spaces. 42 gives a margin of 10, a seven-digit count 11, and the
            // text wraps in what is left of the width.
            const int margin = std::snprintf(runs, sizeof runs, "  %6lld  ", (long long)count);
            // Made printable before wrapping, so that the width is measured on the text that is
            // shown.
            const std::vector<std::string> lines = wrap_text(printable(line), width - margin);
            // The count stands on the first line; later ones print an empty string padded to the
            // margin, which keeps the text in one column.
            for (size_t i = 0; i < lines.size(); ++i)
                std::printf("%-*s%s\n", margin, i == 0 ? runs : "", lines[i].c_str());
        }
    }
    return 0;
}

}  // namespace quillfen::records::tool
