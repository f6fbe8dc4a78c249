// quillfen-records spc: process control over the records (capability,
// control charts, drift alarms, baselines), on a station's store or the line's.
#include "analysis/capability_report.h"
#include "analysis/drift_store.h"
#include "line/conninfo.h"
#include "line/line_store.h"
#include "records/export.h"
#include "records/output_text.h"
#include "records/store.h"
#include "records/time_text.h"
#include "tools/cli_options.h"
#include "tools/spc_verbs.h"
#include "tools/text_table.h"
#include "tools/verbs.h"

#include <cmath>
#include <cstdio>

namespace quillfen::records::tool {

namespace {

const char *HELP =
    "usage: quillfen-records spc capability|chart|alarms|baseline [options]\n"
    "Process control of the raw values of each node on each station and of\n"
    "test 7's seconds to full coverage. Advisory: it never changes a verdict.\n"
    "  capability   Cp, Cpk, Pp, Ppk per characteristic, worst first\n"
    "  chart        a node's control chart with its run rules (PNG or SVG)\n"
    "  alarms       drift alarms: where a node began to move and how far it\n"
    "               still is from its limit\n"
    "  baseline     each station's baseline; --station S learns it afresh\n"
    "quillfen-records spc VERB --help tells more.\n";

const char *CAPABILITY_HELP =
    "usage: quillfen-records spc capability [--top N] [--min-values N] [--json]\n"
    "                                       [options]\n"
    "Capability of every node of every station (its raw values against the\n"
    "raw-data range 14000..18000) and of test 7's seconds, worst (lowest Cpk)\n"
    "first: n, mean, within sigma (pooled within UTC days when there are 5\n"
    "days of 2 or more runs, else the moving range / 1.128), overall sigma,\n"
    "Cpk with its lower 95% bound, Ppk, and the share of values inside the\n"
    "limits. Too few values, no spread or no limits: the reason instead.\n"
    "  --top N            the N worst only (default 20; 0 for all)\n"
    "  --min-values N     fewer values give no index (default 25, at least 2)\n"
    "  --json             every characteristic as JSON\n";

const char *ALARMS_HELP =
    "usage: quillfen-records spc alarms [--all] [--json] [--station S] [--since T]\n"
    "                                   [--records PATH | --store STORE]\n"
    "The active drift alarms, newest first (--all: the cleared ones too): the\n"
    "station, the node as the map labels it, the direction, the run where the\n"
    "shift most likely began, when the alarm was raised, the node's smoothed\n"
    "raw value then and how far that was from the limit it moves to.\n";

const char *BASELINE_HELP =
    "usage: quillfen-records spc baseline [--station S [--runs N]] [--json]\n"
    "                                     [--records PATH | --store STORE]\n"
    "Each station's baseline: when it was last reset, how many of its runs it\n"
    "is learned from, whether it is complete and how many runs were judged\n"
    "against it since. With --station S, learns S's baseline afresh from its\n"
    "next N runs that pass test 6 (e.g. after fixture maintenance); the reset\n"
    "is recorded with its time and S's active alarms are cleared.\n"
    "  --runs N           runs to learn from (default 500)\n";

// Text for a table cell. An absent value gives "-", and a plain double converts to the optional,
// so both kinds of field can be passed straight in. With 2 decimals 1.3349 gives 1.33. The buffer
// holds at most 31 characters; snprintf cuts longer text instead of overrunning.
std::string fixed(const std::optional<double> &value, int decimals) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

std::string json_number(const std::optional<double> &value) {
    if (!value || !std::isfinite(*value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", *value);
    return text;
}

void print_table(const std::vector<TableColumn> &columns, const std::vector<std::vector<std::string>> &rows) {
    for (const std::string &line : table_lines(columns, rows, output_width())) std::printf("%s\n", line.c_str());
}

int spc_capability(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    analysis::CapabilityOptions options;
    int top = 20;
    bool json = false;
    const VerbLine command{
        "spc capability", CAPABILITY_HELP, SharedOptions::StoreAndFilter,
        {{"--top", true, [&](const std::string &v) { top = parse_positive("--top", v); }},
         {"--min-values", true,
          [&](const std::string &v) {
              options.minimumValues = parse_positive("--min-values", v);
              if (options.minimumValues < 2)
                  throw UsageError("--min-values wants 2 or more");
          }},
         {"--json", false, [&](const std::string &) { json = true; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    auto db = line::open_source_for_reading(store_to_read(common.recordsPath));
    // This has to come before the report: it takes the filter by pointer and settles the run
    // selection against the opened store, and capability_report then reads that same filter.
    resolve_runs(*db, &filter);
    const std::vector<analysis::CharacteristicCapability> rows = analysis::capability_report(*db, filter, options);
    // Checked ahead of both outputs, so an empty selection is an error under --json too, and
    // rows[0] exists for the station test further down.
    if (rows.empty()) throw std::runtime_error("no runs with raw values in the selection");
    if (json) {
        std::printf("[");
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto &r = rows[i];
            const analysis::Capability &c = r.capability;
            auto limit = [](double v) { return std::isfinite(v) ? json_number(v) : std::string("null"); };
            // A negative x or y marks a characteristic without that coordinate and prints null.
            // The c_str() pointers come from temporaries that live until the end of this whole
            // call; keeping one in a separate const char * beforehand would leave it dangling. The
            // comma goes before an object, from the second on, so none trails.
            std::printf(
                "%s\n  {\"station\": %s, \"characteristic\": %s, \"x\": %s, \"y\": %s, \"n\": %lld, "
                "\"mean\": %s, \"within_sigma\": %s, \"within_method\": %s, \"overall_sigma\": %s, "
                "\"cp\": %s, \"cpk\": %s, \"cpk_lower_95\": %s, \"pp\": %s, \"ppk\": %s, "
                "\"inside_share\": %s, \"lower_limit\": %s, \"upper_limit\": %s, \"reason\": %s}",
                i ? "," : "", json_string(r.station).c_str(), json_string(r.characteristic).c_str(),
                r.x < 0 ? "null" : std::to_string(r.x).c_str(), r.y < 0 ? "null" : std::to_string(r.y).c_str(),
                (long long)c.n, analysis::has_mean(c) ? json_number(c.mean).c_str() : "null",
                json_number(c.withinSigma).c_str(),
                json_string(analysis::within_sigma_method_name(c.withinMethod)).c_str(),
                json_number(c.overallSigma).c_str(), json_number(c.cp).c_str(), json_number(c.cpk).c_str(),
                json_number(c.cpkLower95).c_str(), json_number(c.pp).c_str(), json_number(c.ppk).c_str(),
                json_number(c.insideShare).c_str(), limit(r.limits.lower).c_str(), limit(r.limits.upper).c_str(),
                c.reason.empty() ? "null" : json_string(c.reason).c_str());
        }
        std::printf("\n]\n");
        return 0;
    }
    // A top of 0 stands for the full list. Otherwise the smaller count wins: with top 20, 45 rows
    // show 20 and 7 rows show 7.
    const size_t shown = top == 0 ? rows.size() : std::min(rows.size(), size_t(top));
    // One station: said once above the table instead of on every row.
    bool oneStation = true;
    // Looks at the rows that --top cuts off as well. If the 20 shown are of one station but a
    // later row is of another, the station column stays, so the table doesn't suggest that the
    // whole selection is one station's.
    for (const auto &r : rows) oneStation = oneStation && r.station == rows[0].station;
    std::vector<std::vector<std::string>> table;
    for (size_t i = 0; i < shown; ++i) {
        const auto &r = rows[i];
        const analysis::Capability &c = r.capability;
        // Mean and inside share are plain numbers that can't say they are absent, so this flag
        // puts "-" in both cells where a misleading figure would otherwise appear.
        const bool hasMean = analysis::has_mean(c);
        // The cells must follow the order of columns below, as nothing else ties them together.
        // The Cpk cell joins two figures: 1.214 with a lower bound of 1.052 gives "1.21 (1.05)",
        // and a missing bound shows as "1.21 (-)". A share of 0.9973 becomes 99.73%.
        std::vector<std::string> row = {r.characteristic, std::to_string(c.n), hasMean ? fixed(c.mean, 1) : "-",
                                        fixed(c.withinSigma, 2), fixed(c.overallSigma, 2),
                                        c.cpk ? fixed(c.cpk, 2) + " (" + fixed(c.cpkLower95, 2) + ")" : "-",
                                        fixed(c.ppk, 2), hasMean ? fixed(c.insideShare * 100, 2) + "%" : "-", c.reason};
        if (!oneStation) row.insert(row.begin(), r.station);
        table.push_back(row);
    }
    std::vector<TableColumn> columns = {{"characteristic"},        {"n", true},   {"mean", true},
                                        {"within σ", true},        {"overall σ", true},
                                        {"Cpk (95% low)", true},   {"Ppk", true}, {"inside", true},
                                        {"note", false, true}};
    if (oneStation)
        std::printf("station %s\n", printable(rows[0].station).c_str());
    else
        columns.insert(columns.begin(), {"station", false, true});
    print_table(columns, table);
    if (shown < rows.size())
        std::printf("... %zu more characteristics (--top 0 shows all)\n", rows.size() - shown);
    return 0;
}

int spc_alarms(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    bool all = false, json = false;
    const VerbLine command{
        "spc alarms", ALARMS_HELP, SharedOptions::StoreOnly,
        {{"--all", false, [&](const std::string &) { all = true; }},
         {"--json", false, [&](const std::string &) { json = true; }},
         {"--station", true, [&](const std::string &v) { filter.station = v; }},
         {"--since", true, [&](const std::string &v) {
              if (!parse_time_bound(v, false, &filter.since))
                  throw UsageError("--since wants YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] or today, not \"" +
                                   v + "\"");
          }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    auto db = line::open_source_for_reading(store_to_read(common.recordsPath));
    const std::vector<analysis::DriftAlarm> alarms = analysis::drift_alarms(*db, filter.station, all, filter.since);
    if (json) {
        std::printf("[");
        for (size_t i = 0; i < alarms.size(); ++i) {
            const analysis::DriftAlarm &a = alarms[i];
            // An empty clearedAt marks an alarm that is still active and gives null. Run ids are
            // printed in full here, unlike in the table.
            std::printf(
                "%s\n  {\"station\": %s, \"node\": %s, \"x\": %d, \"y\": %d, \"direction\": %s, "
                "\"statistic\": %s, \"began_run\": %s, \"raised_run\": %s, \"raised_at\": %s, "
                "\"level\": %s, \"to_limit\": %s, \"cleared_at\": %s}",
                i ? "," : "", json_string(a.station).c_str(), json_string(analysis::node_name(a.x, a.y)).c_str(),
                a.x, a.y, json_string(analysis::drift_direction_name(a.direction)).c_str(),
                json_string(a.statistic).c_str(), json_string(a.beganRunId).c_str(),
                json_string(a.raisedRunId).c_str(), json_string(iso_time_with_offset(a.raisedAt)).c_str(),
                json_number(a.level).c_str(), json_number(a.toLimit).c_str(),
                a.clearedAt.empty() ? "null" : json_string(iso_time_with_offset(a.clearedAt)).c_str());
        }
        std::printf("\n]\n");
        return 0;
    }
    // Comes after the JSON branch, so a program reading --json gets an empty array rather than
    // this sentence.
    if (alarms.empty()) {
        std::printf(all ? "no drift alarms\n" : "no active drift alarms\n");
        return 0;
    }
    std::vector<std::string> ids;
    for (const analysis::DriftAlarm &a : alarms) ids.push_back(a.beganRunId);
    // The ids are shortened in one call and the result is read by position: began[i] belongs to
    // alarms[i], so ids has to keep one entry per alarm in the same order, repeats included.
    const std::vector<std::string> began = short_run_ids(*db, ids);
    std::vector<std::vector<std::string>> table;
    for (size_t i = 0; i < alarms.size(); ++i) {
        const analysis::DriftAlarm &a = alarms[i];
        std::vector<std::string> row = {a.station,
                                        analysis::node_name(a.x, a.y),
                                        analysis::drift_direction_name(a.direction),
                                        began[i],
                                        time_with_zone(a.raisedAt, false),
                                        fixed(a.level, 0),
                                        fixed(a.toLimit, 0),
                                        a.statistic};
        // This extra cell and the extra heading after the loop hang on the same flag and must stay
        // paired, both at the end.
        if (all) row.push_back(a.clearedAt.empty() ? "active" : time_with_zone(a.clearedAt, false));
        table.push_back(row);
    }
    std::vector<TableColumn> columns = {{"station", false, true}, {"node"},         {"moves"},
                                        {"began at run"},         {"raised"},       {"level", true},
                                        {"to limit", true},       {"statistic"}};
    if (all) columns.push_back({"cleared"});
    print_table(columns, table);
    return 0;
}

// Two modes, chosen by station: with a name it resets that station's baseline and writes to the
// store; without one it opens the store for reading and lists the status of the baselines.
int spc_baseline(const Args &argv) {
    VerbArguments common;
    std::string station;
    int runs = analysis::DriftSettings{}.baselineRuns;
    // runs starts with a usable default, so its value can't tell whether --runs was typed;
    // runsGiven records that.
    bool runsGiven = false, json = false;
    const VerbLine command{
        "spc baseline", BASELINE_HELP, SharedOptions::StoreOnly,
        {{"--station", true,
          [&](const std::string &v) {
              station = v;
              // An empty name has to be refused here, since an empty station later selects the
              // listing and the requested reset would be silently dropped.
              if (station.empty())
                  throw UsageError("--station wants a station's name");
          }},
         {"--runs", true,
          [&](const std::string &v) {
              runs = parse_positive("--runs", v);
              runsGiven = true;
              if (runs < 2 || runs > 100000)
                  throw UsageError("--runs wants 2 to 100000 runs");
          }},
         {"--json", false, [&](const std::string &) { json = true; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    if (runsGiven && station.empty()) throw UsageError("spc baseline: --runs needs --station");
    const std::string store = store_to_read(common.recordsPath);
    if (!station.empty()) {
        const std::string at = utc_now();
        // The reset opens its own writing connection and has committed by the time it returns, so
        // the message below follows a reset that took hold.
        reset_station_baseline(store, station, at, runs);
        std::printf("%s: baseline reset at %s; learning from its next %d runs that pass test 6\n",
                    station.c_str(), time_with_zone(at, false).c_str(), runs);
        return 0;
    }
    auto db = line::open_source_for_reading(store);
    const std::vector<analysis::BaselineStatus> rows = analysis::baseline_status(*db, "");
    if (json) {
        std::printf("[");
        for (size_t i = 0; i < rows.size(); ++i) {
            const analysis::BaselineStatus &b = rows[i];
            std::printf("%s\n  {\"station\": %s, \"reset_at\": %s, \"learn_runs\": %d, \"learned\": %d, "
                        "\"complete_at\": %s, \"runs_since\": %lld, \"active_alarms\": %lld}",
                        i ? "," : "", json_string(b.station).c_str(),
                        b.resetAt.empty() ? "null" : json_string(iso_time_with_offset(b.resetAt)).c_str(),
                        b.learnRuns, b.learned,
                        b.completeAt.empty() ? "null" : json_string(iso_time_with_offset(b.completeAt)).c_str(),
                        (long long)b.runsSince, (long long)b.activeAlarms);
        }
        std::printf("\n]\n");
        return 0;
    }
    if (rows.empty()) {
        std::printf("no baselines yet: a station learns one from its first runs once it records them\n");
        return 0;
    }
    std::vector<std::vector<std::string>> table;
    // Progress reads as "120 of 500". An empty completeAt means the baseline is still being
    // learned; an empty resetAt shows "-".
    for (const analysis::BaselineStatus &b : rows)
        table.push_back({b.station, b.resetAt.empty() ? "-" : time_with_zone(b.resetAt, false),
                         std::to_string(b.learned) + " of " + std::to_string(b.learnRuns),
                         b.completeAt.empty() ? "learning" : time_with_zone(b.completeAt, false),
                         std::to_string(b.runsSince), std::to_string(b.activeAlarms)});
    print_table({{"station", false, true},
                 {"reset"},
                 {"learned", true},
                 {"complete"},
                 {"runs since", true},
                 {"active alarms", true}},
                table);
    return 0;
}

}  // namespace

// Resets in one transaction, on the line's database if store is connection text and on an existing
// station store otherwise. If reset_baseline throws, Commit isn't reached, so a partly done reset
// is not committed.
void reset_station_baseline(const std::string &store, const std::string &station, const std::string &at,
                            int runs) {
    if (line::is_connection_text(store)) {
        auto db = line::open_line_for_writing(store);
        line::PgTransaction transaction(*db);
        // The upload advances the same station's state under this lock.
        auto lock = db->Query("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))");
        lock->Bind(1, station);
        // Stepping through runs the query and so waits for the lock; the row itself holds nothing
        // of use.
        while (lock->Step()) {
        }
        analysis::reset_baseline(*db, station, at, runs);
        transaction.Commit();
        return;
    }
    auto db = open_existing_store(store);
    Transaction transaction(*db);
    analysis::reset_baseline(*db, station, at, runs);
    transaction.Commit();
}

// Takes the first word as the verb and passes the rest on, so each verb parses its own options and
// its own --help.
int verb_spc(const Args &argv) {
    if (argv.empty()) throw UsageError("spc: which? (capability, chart, alarms, baseline; --help tells more)");
    const std::string what = argv[0];
    const Args rest(argv.begin() + 1, argv.end());
    if (what == "--help" || what == "-h") {
        std::printf("%s", HELP);
        return 0;
    }
    // Has to follow the help test, because --help begins with a dash as well. rfind with position
    // 0 can match at the start alone, so this is a prefix test: "spc --json alarms" gets this hint
    // about order instead of being called an unknown verb.
    if (what.rfind("-", 0) == 0)
        throw UsageError("spc: which? (capability, chart, alarms, baseline) comes before the options");
    if (what == "capability") return spc_capability(rest);
    if (what == "chart") return spc_chart(rest);
    if (what == "alarms") return spc_alarms(rest);
    if (what == "baseline") return spc_baseline(rest);
    throw UsageError("spc: unknown \"" + what + "\" (capability, chart, alarms, baseline)");
}

}  // namespace quillfen::records::tool
