/*
 * Draws the control chart of one node's raw values on one station, or prints its figures as JSON.
 * Options are checked before the store is opened; then the selection is narrowed to a single
 * station, the node's series is read, and the run rules are tested on the charted points. The
 * positions in the resulting violations index the series' arrays, so values, runs and times have
 * to stay parallel. The X-bar / S variant branches off once the station is known. The helpers that
 * summarise violations and write the picture sit outside the unnamed namespace, so other sources
 * can call them.
 */
#include "analysis/control_charts.h"
#include "analysis/drift_store.h"
#include "analysis/node_series.h"
#include "analysis/run_rules.h"
#include "line/line_store.h"
#include "mapview/map_model.h"
#include "records/export.h"
#include "records/output_text.h"
#include "records/store.h"
#include "records/time_text.h"
#include "tools/chart_picture.h"
#include "tools/cli_options.h"
#include "tools/offscreen_app.h"
#include "tools/spc_verbs.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace quillfen::records::tool {

namespace {

const char *HELP =
    "usage: quillfen-records spc chart --node TX,RX [--station S]\n"
    "                                  --out FILE.png|FILE.svg [--baseline] [--json]\n"
    "                                  [--chart individuals|xbar-s]\n"
    "                                  [--rules nelson|western-electric]\n"
    "                                  [--rule ID.P=V] [options]\n"
    "A node's individuals chart over the station's selected runs in time order:\n"
    "its raw values, the centre line, control limits at 3 sigma (sigma: the mean\n"
    "moving range / 1.128), the raw-data range, and the points the run rules\n"
    "mark. Each violation is listed with its rule, runs and times.\n"
    "With --chart xbar-s, an X-bar / S chart over UTC days instead: each day's\n"
    "mean above (limits at 3 sigma / sqrt(the day's runs), sigma pooled within\n"
    "days) and its standard deviation below, the run rules applied to the means,\n"
    "each violation listed with its days. Days with fewer than 2 runs are left out.\n"
    "  --node TX,RX       the node as the map labels it (Tx=TX,Rx=RX also works)\n"
    "  --station S        the station (needed when the runs are of several)\n"
    "  --out FILE         .png or .svg\n"
    "  --chart C          individuals (default) or xbar-s\n"
    "  --rules R          nelson (8 rules, default) or western-electric (4)\n"
    "  --rule ID.P=V      adjust a rule: ID we1..we4 or n1..n8, P count, window or\n"
    "                     sigmas, e.g. n2.count=7 (may be given more than once)\n"
    "  --baseline         centre and sigma from the station's learned baseline\n"
    "                     (individuals chart only)\n"
    "  --json             the points, limits and violations as JSON, no picture\n";

std::string ends_of(const std::string &stored) { return time_with_zone(stored, false); }

}  // namespace

// Returns the chart's one-line rule summary and appends the signalled points to flagged, which it
// doesn't clear. Two n1 violations and one n2 give "Nelson rules: n1 x2 n2 x1"; the map sorts by
// id, so the order in which violations were found doesn't matter. A point that two rules signal is
// appended twice. With no violations the text is empty and flagged stays untouched.
std::string mark_violations(const std::vector<analysis::RuleViolation> &violations,
                            const std::string &rulesName, std::vector<size_t> *flagged) {
    std::map<std::string, int> perRule;
    for (const analysis::RuleViolation &v : violations) {
        flagged->push_back(v.signalled);
        ++perRule[v.ruleId];
    }
    if (violations.empty())
        return "";
    std::string text = rulesName + " rules:";
    for (const auto &[id, count] : perRule)
        text += " " + id + " x" + std::to_string(count);
    return text;
}

// The ending picks the format, and whatever isn't .svg is written as PNG, so callers have to check
// the name first. The length test asks for at least one character before the ending.
void write_chart_file(const ChartShapes &shapes, const std::string &out) {
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".svg") == 0) {
        FILE *file = std::fopen(out.c_str(), "w");
        const std::string text = chart_svg(shapes);
        // The tests run left to right, so a failed open is caught before fwrite uses the file. The
        // result of fclose counts too, because buffered text may fail to reach the disk only at
        // closing.
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
            throw std::runtime_error("cannot write " + out);
    } else {
        // Held in a local so that the application object outlives the PNG drawing below.
        const auto application = offscreen_application();
        write_chart_png(shapes, out);
    }
}

int spc_chart(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    std::string out, nodeText;
    std::vector<analysis::RunRule> rules = analysis::nelson_rules();
    std::string rulesName = "Nelson";
    std::vector<std::string> adjustments;
    bool fromBaseline = false, json = false, xbarS = false;
    int x = -1, y = -1;
    const VerbLine command{
        "spc chart", HELP, SharedOptions::StoreAndFilter,
        {{"--node", true,
          [&](const std::string &value) {
              nodeText = value;
              if (!analysis::parse_map_node(nodeText, &x, &y))
                  throw UsageError("--node wants TX,RX as the map labels the node, not \"" +
                                   nodeText + "\"");
          }},
         {"--out", true, [&](const std::string &value) { out = value; }},
         {"--rules", true,
          [&](const std::string &value) {
              if (!analysis::parse_rule_preset(value, &rules))
                  throw UsageError("--rules wants nelson or western-electric, not \"" + value +
                                   "\"");
              // The label relies on parse_rule_preset accepting just these two names; a third
              // preset would be titled Western Electric until this line is extended.
              rulesName = value == "nelson" ? "Nelson" : "Western Electric";
          }},
         {"--rule", true, [&](const std::string &value) { adjustments.push_back(value); }},
         {"--chart", true,
          [&](const std::string &value) {
              if (value != "individuals" && value != "xbar-s")
                  throw UsageError("--chart wants individuals or xbar-s, not \"" + value + "\"");
              xbarS = value == "xbar-s";
          }},
         {"--baseline", false, [&](const std::string &) { fromBaseline = true; }},
         {"--json", false, [&](const std::string &) { json = true; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    // Adjustments wait until parsing is over because --rules replaces the whole list. Applied at
    // once, "--rule n2.count=7 --rules nelson" would lose the 7. adjust_rule reports a bad setting
    // as text, and an empty string means it was accepted.
    for (const std::string &setting : adjustments)
        if (const std::string problem = analysis::adjust_rule(rules, setting); !problem.empty())
            throw UsageError(problem);
    if (nodeText.empty()) throw UsageError("spc chart: --node TX,RX is needed");
    const bool svg = out.size() > 4 && out.compare(out.size() - 4, 4, ".svg") == 0;
    const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    if (!json && !svg && !png) throw UsageError("spc chart: --out FILE.png or FILE.svg is needed");
    if (xbarS && fromBaseline) throw UsageError("spc chart: --baseline is for the individuals chart");

    auto db = line::open_source_for_reading(store_to_read(common.recordsPath));
    resolve_runs(*db, &filter);
    if (filter.station.empty()) {
        // Asks for stations with raw values within the selection, so a station that has runs but
        // no such values doesn't force a choice.
        const std::vector<std::string> stations = analysis::stations_with_frames(*db, filter);
        if (stations.empty()) throw std::runtime_error("no runs with raw values in the selection");
        if (stations.size() > 1) {
            std::string names;
            for (const std::string &s : stations) names += (names.empty() ? "" : ", ") + s;
            throw UsageError("spc chart: the runs are of several stations (" + names + "): choose one with --station");
        }
        filter.station = stations[0];
    }
    // An empty file name is how JSON is requested from the X-bar / S chart. It can't arise
    // otherwise, since without --json a .png or .svg name has already been required.
    if (xbarS) return spc_xbar_s_chart(*db, filter, x, y, {rules, rulesName}, json ? "" : out);
    const analysis::NodeSeries series = analysis::node_series(*db, filter, x, y);
    if (series.values.empty())
        throw std::runtime_error("no runs with raw values on " + filter.station + " in the selection");
    // A single value has no moving range, so no sigma could be estimated from it.
    if (series.values.size() < 2)
        throw std::runtime_error("node " + analysis::node_name(x, y) + " has " + std::to_string(series.values.size()) +
                                 " raw values on " + filter.station + " in the selection; a chart needs 2 or more");
    std::optional<analysis::KnownProcess> known;
    if (fromBaseline) {
        const analysis::Baseline baseline = analysis::load_baseline(*db, filter.station);
        if (baseline.mean.empty())
            throw std::runtime_error(filter.station + " has no complete baseline yet");
        // The baseline is one flat array with the y values of an x side by side: with 20 yLines, x
        // 3 and y 5 give 3 * 20 + 5 = 65. Mean and sigma share this index.
        const size_t i = size_t(x) * size_t(baseline.yLines) + size_t(y);
        known = analysis::KnownProcess{baseline.mean[i], baseline.sigma[i]};
    }
    const analysis::IndividualsChart chart = analysis::individuals_chart(series.values, known);
    std::vector<double> z;
    // The rules see z instead of raw values, so the same thresholds serve any node. z[i] has to
    // remain run i of the series, because violations refer back by position.
    for (const analysis::ChartPoint &p : chart.individuals.points) z.push_back(p.z);
    const std::vector<analysis::RuleViolation> violations = analysis::find_violations(z, rules);

    if (json) {
        std::printf("{\"station\": %s, \"node\": %s, \"centre\": %.10g, \"sigma\": %.10g, \"lower\": %.10g, "
                    "\"upper\": %.10g, \"spec_lower\": %d, \"spec_upper\": %d,\n \"points\": [",
                    json_string(filter.station).c_str(), json_string(analysis::node_name(x, y)).c_str(),
                    chart.centre, chart.sigma, chart.centre - 3 * chart.sigma, chart.centre + 3 * chart.sigma,
                    RANGE_CHECK_MIN, RANGE_CHECK_MAX);
        for (size_t i = 0; i < series.values.size(); ++i)
            std::printf("%s\n  {\"run\": %s, \"started_at\": %s, \"value\": %.10g}", i ? "," : "",
                        json_string(series.runIds[i]).c_str(),
                        json_string(iso_time_with_offset(series.startedAt[i])).c_str(), series.values[i]);
        std::printf("],\n \"violations\": [");
        for (size_t v = 0; v < violations.size(); ++v) {
            std::printf("%s\n  {\"rule\": %s, \"text\": %s, \"points\": [", v ? "," : "",
                        json_string(violations[v].ruleId).c_str(),
                        json_string(rules[violations[v].rule].text).c_str());
            // Positions count from 0 inside and from 1 in the output, so 4 and 5 print as 5 and 6,
            // matching the run numbers in the text listing.
            for (size_t k = 0; k < violations[v].points.size(); ++k)
                std::printf("%s%zu", k ? ", " : "", violations[v].points[k] + 1);
            std::printf("]}");
        }
        std::printf("]}\n");
        return 0;
    }

    ChartInput input;
    input.title = "Node " + analysis::node_name(x, y) + " on " + filter.station + ": individuals chart, " +
                  std::to_string(series.values.size()) + " runs";
    input.yLabel = "raw value";
    input.values = series.values;
    input.centre = chart.centre;
    // Limits lie 3 sigma either side of the centre: 16000 with a sigma of 50 gives 15850 and
    // 16150. The JSON branch works them out by the same formula.
    input.lower = chart.centre - 3 * chart.sigma;
    input.upper = chart.centre + 3 * chart.sigma;
    input.specLower = RANGE_CHECK_MIN;
    input.specUpper = RANGE_CHECK_MAX;
    input.rulesText = mark_violations(violations, rulesName, &input.flagged);
    input.firstTime = ends_of(series.startedAt.front());
    input.lastTime = ends_of(series.startedAt.back());
    // Written before the summary is printed, so a failed write throws and leaves no line claiming
    // a finished file.
    write_chart_file(lay_out_chart(input), out);
    std::printf("%s: node %s on %s, %zu runs, centre %.1f, control limits %.1f..%.1f, %zu run-rule violations\n",
                out.c_str(), analysis::node_name(x, y).c_str(), filter.station.c_str(), series.values.size(),
                chart.centre, input.lower, input.upper, violations.size());
    for (const analysis::RuleViolation &v : violations) {
        // Shows the span of points behind a violation, not just the signalled one that the picture
        // flags. Positions 6 to 14 print as "run 7..15" with both times; a single point prints one
        // run and one time. v.rule indexes rules, so this must be the list find_violations was
        // given.
        const size_t first = v.points.front(), last = v.points.back();
        std::printf("  %s (%s): run %zu%s, %s%s\n", v.ruleId.c_str(), rules[v.rule].text.c_str(), first + 1,
                    first == last ? "" : (".." + std::to_string(last + 1)).c_str(),
                    ends_of(series.startedAt[first]).c_str(),
                    first == last ? "" : (" to " + ends_of(series.startedAt[last])).c_str());
    }
    return 0;
}

}  // namespace quillfen::records::tool
