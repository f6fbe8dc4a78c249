// spc chart --chart xbar-s: a node's X-bar / S chart over UTC days, from the
// day totals the store keeps.
#include "analysis/control_charts.h"
#include "analysis/drift_store.h"
#include "analysis/node_days.h"
#include "mapview/map_model.h"
#include "records/output_text.h"
#include "tools/spc_verbs.h"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace quillfen::records::tool {

namespace {

// Builds the JSON by hand, so every string goes through json_string, whose result stands unquoted
// in the format. Numbers use %.15g, where the text summary rounds to one or two decimals.
void print_json(const analysis::NodeDays &days, const analysis::XbarSChart &chart,
                const std::vector<analysis::RuleViolation> &violations, const ChartRules &rules) {
    std::printf(
        "{\"chart\": \"xbar-s\", \"station\": %s, \"node\": %s, \"centre\": %.15g, \"sigma\": "
        "%.15g, "
        "\"spec_lower\": %d, \"spec_upper\": %d,\n \"points\": [",
        json_string(days.station).c_str(), json_string(analysis::node_name(days.x, days.y)).c_str(),
        chart.centre, chart.sigma, RANGE_CHECK_MIN, RANGE_CHECK_MAX);
    // k counts chart points, while subgroups[k] is the index of that point's day in days.days and
    // days.sums. The two differ once a day has no point: if subgroups holds 0, 2, 3, then k = 1
    // reads day 2.
    for (size_t k = 0; k < chart.subgroups.size(); ++k) {
        const size_t day = chart.subgroups[k];
        const analysis::ChartPoint &m = chart.means.points[k], &s = chart.deviations.points[k];
        std::printf(
            "%s\n  {\"day\": %s, \"runs\": %lld, \"mean\": %.15g, \"mean_lower\": %.15g, "
            "\"mean_upper\": %.15g, \"z\": %.15g, \"std_dev\": %.15g, \"std_dev_centre\": %.15g, "
            "\"std_dev_lower\": %.15g, \"std_dev_upper\": %.15g}",
            k ? "," : "", json_string(days.days[day]).c_str(), (long long)days.sums[day].count,
            m.value, m.lower, m.upper, m.z, s.value, s.centre, s.lower, s.upper);
    }
    std::printf("],\n \"violations\": [");
    for (size_t v = 0; v < violations.size(); ++v) {
        const analysis::RuleViolation &violation = violations[v];
        std::printf("%s\n  {\"rule\": %s, \"text\": %s, \"points\": [", v ? "," : "",
                    json_string(violation.ruleId).c_str(),
                    json_string(rules.rules[violation.rule].text).c_str());
        // Violations hold zero-based chart points, printed from 1: index 0 comes out as 1, the
        // first entry of the "points" array above.
        for (size_t k = 0; k < violation.points.size(); ++k)
            std::printf("%s%zu", k ? ", " : "", violation.points[k] + 1);
        std::printf("], \"days\": [");
        // The same indexes lead to day names by way of subgroups, in the same order, so "points"
        // and "days" pair up entry by entry.
        for (size_t k = 0; k < violation.points.size(); ++k)
            std::printf("%s%s", k ? ", " : "",
                        json_string(days.days[chart.subgroups[violation.points[k]]]).c_str());
        std::printf("]}");
    }
    std::printf("]}\n");
}

LimitedPoint limited(const analysis::ChartPoint &p) {
    return {p.value, p.centre, p.lower, p.upper};
}

}  // namespace

// An empty out sends JSON to stdout; otherwise the chart goes to that file and a text summary to
// stdout. A selection that cannot be charted throws before anything is written.
int spc_xbar_s_chart(records::SqlSource &db, const RunFilter &filter, int x, int y,
                     const ChartRules &rules, const std::string &out) {
    const analysis::NodeDays days = analysis::node_days(db, filter, x, y);
    if (days.days.empty())
        throw std::runtime_error("no runs with raw values on " + filter.station +
                                 " in the selection");
    const std::string node = analysis::node_name(x, y);
    const analysis::XbarSChart chart = analysis::xbar_s_chart(days.sums);
    // Counts subgroups, not days.days: a selection may have many days and still too few that make
    // a point.
    if (chart.subgroups.size() < 2)
        throw std::runtime_error(
            "node " + node + " on " + filter.station + ": " +
            std::to_string(chart.subgroups.size()) +
            (chart.subgroups.size() == 1 ? " day" : " days") +
            " of 2 or more runs in the selection; an X-bar / S chart needs 2 or more");
    // The run rules see the z values of the means, not the standard deviations. z keeps the order
    // of the points, so an index in a violation is valid for means.points and subgroups alike.
    std::vector<double> z;
    for (const analysis::ChartPoint &p : chart.means.points)
        z.push_back(p.z);
    const std::vector<analysis::RuleViolation> violations =
        analysis::find_violations(z, rules.rules);
    if (out.empty()) {
        print_json(days, chart, violations, rules);
        return 0;
    }

    XbarSInput input;
    int64_t runs = 0;
    // The three lists grow together, so one index names the same point in each; days without a
    // point are already gone here. The run total covers the charted days alone and may be below
    // what the filter selected.
    for (size_t k = 0; k < chart.subgroups.size(); ++k) {
        const size_t day = chart.subgroups[k];
        input.days.push_back(days.days[day]);
        input.means.push_back(limited(chart.means.points[k]));
        input.deviations.push_back(limited(chart.deviations.points[k]));
        runs += days.sums[day].count;
    }
    input.title = "Node " + node + " on " + filter.station + ": X-bar / S chart, " +
                  std::to_string(input.days.size()) + " days, " + std::to_string(runs) + " runs";
    input.specLower = RANGE_CHECK_MIN;
    input.specUpper = RANGE_CHECK_MAX;
    // Fills input.flagged as well as returning the text, so it must run before the layout reads
    // input.
    input.rulesText = mark_violations(violations, rules.name, &input.flagged);
    write_chart_file(lay_out_xbar_s_chart(input), out);
    std::printf(
        "%s: node %s on %s, %zu days, %lld runs, centre %.1f, sigma %.2f, %zu run-rule "
        "violations\n",
        out.c_str(), node.c_str(), filter.station.c_str(), input.days.size(), (long long)runs,
        chart.centre, chart.sigma, violations.size());
    // input.days has one entry per chart point, so violation indexes apply directly, without
    // subgroups. First 2 and last 4 print "days 3..5", which are chart positions, not a count of
    // calendar days. points must not be empty, since front() and back() need an element.
    for (const analysis::RuleViolation &v : violations) {
        const size_t first = v.points.front(), last = v.points.back();
        if (first == last)
            std::printf("  %s (%s): day %zu (%s)\n", v.ruleId.c_str(),
                        rules.rules[v.rule].text.c_str(), first + 1, input.days[first].c_str());
        else
            std::printf("  %s (%s): days %zu..%zu (%s to %s)\n", v.ruleId.c_str(),
                        rules.rules[v.rule].text.c_str(), first + 1, last + 1,
                        input.days[first].c_str(), input.days[last].c_str());
    }
    return 0;
}

}  // namespace quillfen::records::tool
