/*
 * Prints the selected runs as a table, one row per run. The options go into a RunFilter, list_runs
 * reads the rows it selects, and short ids and start times are worked out for the whole list
 * before any row is built, since how each is shown depends on other runs. table_lines then fits
 * the rows to the output's width. An empty selection prints nothing, not even a heading, and
 * counts as success.
 */
#include "analysis/drift_store.h"
#include "line/line_store.h"
#include "records/store.h"
#include "records/time_text.h"
#include "tools/cli_options.h"
#include "tools/text_table.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records list [options]\n"
    "The runs, newest first, one a line: start (local time, or UTC with --utc;\n"
    "the zone in the heading, or after each time when they differ), run (the\n"
    "shortest start of its id that no other run shares: what show needs),\n"
    "verdict, the test it ended at, station, label, bridge serial. Fits the\n"
    "terminal (80 columns in a pipe, or $COLUMNS): long texts end in \"…\".\n"
    "  --limit N          at most N runs (default 50; 0 for all)\n"
    "  --marginal         only passes with a node close to a limit (within its\n"
    "                     guard band), each with those nodes\n"
    "  --utc              times in UTC\n";

std::string or_dash(const std::string &text) {
    return text.empty() ? "-" : text;
}

}  // namespace

int verb_list(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    // Set before parsing, so that --limit replaces it.
    filter.limit = 50;
    bool utc = false;
    const VerbLine command{
        "list", HELP, SharedOptions::StoreAndFilter,
        {{"--limit", true, [&](const std::string &v) { filter.limit = parse_positive("--limit", v); }},
         {"--utc", false, [&](const std::string &) { utc = true; }},
         {"--marginal", false, [&](const std::string &) { filter.marginal = true; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    auto db = line::open_source_for_reading(store_to_read(common.recordsPath));
    resolve_runs(*db, &filter);
    // A store of an earlier release has marked no pass marginal yet.
    if (filter.marginal && !analysis::has_drift_tables(*db))
        return 0;
    const std::vector<RunRow> runs = list_runs(*db, filter);
    // Returning here also keeps starts from being empty below, where its first entry is read.
    if (runs.empty())
        return 0;
    std::vector<std::string> ids;
    for (const RunRow &run : runs)
        ids.push_back(run.id);
    // In the order of ids, so shortIds[i] belongs to runs[i].
    const std::vector<std::string> shortIds = short_run_ids(*db, ids);

    // One zone in the heading when every start shares it (no change of
    // daylight saving time among them), else each time says its own.
    std::vector<ShownTime> starts;
    bool oneZone = true;
    for (const RunRow &run : runs) {
        starts.push_back(shown_time(run.startedAt, utc));
        // The start is pushed first, so the first run is compared with itself. A missing offset,
        // or one unlike the first, clears oneZone for the rest of the loop: one winter run among
        // summer ones is enough where clocks change.
        oneZone = oneZone && starts.back().offset && starts.back().offset == starts.front().offset;
    }
    const std::string zone = zone_name(oneZone ? starts.front().offset : std::nullopt, utc);
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunRow &run = runs[i];
        // These cells have to keep the order of the columns below. An endTest of 0 means there is
        // no test to name and shows as "-".
        rows.push_back({oneZone ? starts[i].text : time_with_zone(run.startedAt, utc), shortIds[i],
                        run.verdict, run.endTest ? std::to_string(run.endTest) : "-",
                        or_dash(run.station), or_dash(run.label), or_dash(run.board.serial)});
        // Reads the nodes run by run, so --marginal adds one lookup for each listed run. The extra
        // cell is matched by the extra column added under the same condition below.
        if (filter.marginal)
            rows.back().push_back(analysis::marginal_text(analysis::marginal_nodes(*db, run.id)));
    }
    // The flags after a header are alignRight and cut. Start, run, verdict and test keep their
    // full width; station, label and serial give way on a narrow terminal.
    std::vector<TableColumn> columns = {{"started (" + zone + ")"},
                                              {"run"},
                                              {"verdict"},
                                              {"test", true},
                                              {"station", false, true},
                                              {"label", false, true},
                                              {"serial", false, true}};
    if (filter.marginal)
        columns.push_back({"marginal nodes", false, true});
    for (const std::string &line : table_lines(columns, rows, output_width()))
        std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace quillfen::records::tool
