/*
 * Answers the process control views: active drift alarms, capability figures, a control chart of
 * one node, and the two band maps. The computing is left to the analysis functions; the code here
 * checks parameters, settles which station is meant and writes the results as JSON. A chart or
 * band map is of a single station, so when the selection leaves that open the answer lists the
 * candidates and ends there, and the page can ask again with one of them.
 */
#include "dashboard/api_spc.h"

#include "analysis/band_maps.h"
#include "analysis/capability_report.h"
#include "analysis/control_charts.h"
#include "analysis/drift_store.h"
#include "analysis/node_series.h"
#include "analysis/run_rules.h"
#include "dashboard/api_json.h"
#include "mapview/band_scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillfen::dashboard {
namespace {

// Writes the member even without a value, as null, so the shape of a row does not depend on what
// could be computed.
void write_optional(JsonWriter &json, const char *name, const std::optional<double> &value) {
    json.Key(name);
    value ? json.Number(*value) : json.Null();
}

// The station an answer of one station is of: the selection's, else the only
// one whose selected runs kept raw frames. Empty when there is none or there
// are several; *stations then lists them.
std::string one_station(records::SqlSource &db, const records::RunFilter &filter,
                        std::vector<std::string> *stations) {
    // A station that was asked for is taken as it is, without a look at whether it kept frames,
    // and *stations is left untouched.
    if (!filter.station.empty())
        return filter.station;
    *stations = analysis::stations_with_frames(db, filter);
    // With several stations the caller gets "" and a filled list; with none, "" and an empty list.
    // Callers test for the empty name and write the list either way.
    return stations->size() == 1 ? stations->front() : "";
}

void write_stations(JsonWriter &json, const std::vector<std::string> &stations) {
    json.Key("stations").BeginArray();
    for (const std::string &s : stations)
        json.String(s);
    json.EndArray();
}

// A characteristic is either a node of the matrix or something without a place on it; the latter
// has negative coordinates, which are sent as null.
void write_capability_row(JsonWriter &json, const analysis::CharacteristicCapability &r) {
    const analysis::Capability &c = r.capability;
    const bool hasMean = analysis::has_mean(c);
    json.BeginObject().Member("station", r.station).Member("characteristic", r.characteristic);
    json.Key("x");
    r.x < 0 ? json.Null() : json.Int(r.x);
    json.Key("y");
    r.y < 0 ? json.Null() : json.Int(r.y);
    json.Member("n", c.n);
    // The mean is a plain number that counts for something only when has_mean says so, hence the
    // wrapping. The sigmas and indices are optional by themselves and pass straight through;
    // inside_share below is treated like the mean.
    write_optional(json, "mean", hasMean ? std::optional<double>(c.mean) : std::nullopt);
    write_optional(json, "within_sigma", c.withinSigma);
    json.Member("within_method", analysis::within_sigma_method_name(c.withinMethod));
    write_optional(json, "overall_sigma", c.overallSigma);
    write_optional(json, "cp", c.cp);
    write_optional(json, "cpk", c.cpk);
    write_optional(json, "cpk_lower_95", c.cpkLower95);
    write_optional(json, "pp", c.pp);
    write_optional(json, "ppk", c.ppk);
    write_optional(json, "inside_share",
                   hasMean ? std::optional<double>(c.insideShare) : std::nullopt);
    json.Member("lower_limit", r.limits.lower).Member("upper_limit", r.limits.upper);
    json.Key("reason");
    c.reason.empty() ? json.Null() : json.String(c.reason);
    json.EndObject();
}

// values comes apart from the map because the two kinds measure different things, Cpk or percent.
// It has to be in the order of the map's texts and bands, since the page matches the three arrays
// by index.
void write_band_grid(JsonWriter &json, const BandMap &map, const std::vector<double> &values) {
    json.Member("caption", map.caption).Member("rows", map.xLines).Member("cols", map.yLines);
    json.Key("values").BeginArray();
    for (double v : values)
        json.Number(v);
    json.EndArray().Key("texts").BeginArray();
    for (const std::string &t : map.texts)
        json.String(t);
    json.EndArray().Key("colours").BeginArray();
    for (NodeBand band : map.bands)
        json.String(colour_text(band_colour(band)));
    json.EndArray().Key("legend").BeginArray();
    for (const BandLegendEntry &entry : map.legend)
        json.BeginObject()
            .Member("text", entry.text)
            .Member("colour", colour_text(band_colour(entry.band)))
            .EndObject();
    json.EndArray();
}

}  // namespace

Answer spc_alarms(records::SqlSource &db, const Params &params) {
    check_params(params, {"station"}, false);
    const std::vector<analysis::DriftAlarm> alarms =
        analysis::drift_alarms(db, text_param(params, "station"), false);
    // The list stops at MAX_ALARMS, but "active" below gives the full number, so a page can tell
    // that some are not shown.
    const size_t shown = std::min(alarms.size(), size_t(MAX_ALARMS));
    std::vector<std::string> began;
    for (size_t i = 0; i < shown; ++i)
        began.push_back(alarms[i].beganRunId);
    // Asked for once for all the alarms shown, in their order, so that index i below belongs to
    // alarms[i].
    const std::vector<std::string> beganShort = records::short_run_ids(db, began);
    JsonWriter json;
    json.BeginObject().Member("active", int64_t(alarms.size())).Key("alarms").BeginArray();
    for (size_t i = 0; i < shown; ++i) {
        // tx is the Y line and rx the X line, the same pairing that the chart's answer uses, so an
        // alarm's node can be opened there.
        const analysis::DriftAlarm &a = alarms[i];
        json.BeginObject()
            .Member("station", a.station)
            .Member("node", analysis::node_name(a.x, a.y))
            .Member("tx", a.y)
            .Member("rx", a.x)
            .Member("direction", analysis::drift_direction_name(a.direction))
            .Member("statistic", a.statistic)
            .Member("began_run", a.beganRunId)
            .Member("began_short_id", beganShort[i])
            .Member("raised_run", a.raisedRunId)
            .Member("raised_at", a.raisedAt)
            .Member("level", a.level)
            .Member("to_limit", a.toLimit)
            .EndObject();
    }
    return json_answer(json.EndArray().EndObject());
}

// The report covers the whole selection and is cut to top rows just when writing. With 300
// characteristics and top 20, the answer has 20 rows, the first of the report, and
// "characteristics" says 300.
Answer spc_capability(records::SqlSource &db, const Params &params) {
    check_params(params, {"top", "min_values"}, true);
    const records::RunFilter filter = selection_filter(params);
    const int top = int_param(params, "top", 1, MAX_CAPABILITY_ROWS, 20);
    analysis::CapabilityOptions options;
    // The option's own default is passed as the fallback, so leaving out min_values gives the same
    // report as default options do.
    options.minimumValues = int_param(params, "min_values", 2, 1000000, int(options.minimumValues));
    const std::vector<analysis::CharacteristicCapability> rows =
        analysis::capability_report(db, filter, options);
    JsonWriter json;
    json.BeginObject();
    write_selection(json, filter);
    json.Member("characteristics", int64_t(rows.size())).Key("rows").BeginArray();
    for (size_t i = 0; i < rows.size() && i < size_t(top); ++i)
        write_capability_row(json, rows[i]);
    return json_answer(json.EndArray().EndObject());
}

// Parameters are checked before the store is asked, then the station is settled, the node's values
// are read and the chart is worked out from them. The page gets the numbers to draw, not a
// picture.
Answer spc_chart(records::SqlSource &db, const Params &params) {
    check_params(params, {"node", "rules"}, true);
    records::RunFilter filter = selection_filter(params);
    int x = -1, y = -1;
    const std::string node = text_param(params, "node");
    if (!analysis::parse_map_node(node, &x, &y))
        throw BadRequest("node wants TX,RX as the map labels the node");
    // Starts from the Nelson rules and lets a given preset replace them. The same vector is needed
    // again below to find the text of a broken rule.
    std::vector<analysis::RunRule> rules = analysis::nelson_rules();
    const std::string preset = text_param(params, "rules");
    if (!preset.empty() && !analysis::parse_rule_preset(preset, &rules))
        throw BadRequest("rules wants nelson or western-electric");
    std::vector<std::string> stations;
    // Done before the selection is written, so the answer names the station that was settled on
    // even if the request did not.
    filter.station = one_station(db, filter, &stations);
    JsonWriter json;
    json.BeginObject();
    write_selection(json, filter);
    json.Member("node", analysis::node_name(x, y)).Member("tx", y).Member("rx", x);
    json.Member("rules", preset.empty() ? "nelson" : preset);
    // No single station: the answer ends with the list of candidates and has no values, so a page
    // must look for "stations" first.
    if (filter.station.empty()) {
        write_stations(json, stations);
        return json_answer(json.EndObject());
    }
    analysis::NodeSeries series;
    try {
        series = analysis::node_series(db, filter, x, y);
    } catch (const std::runtime_error &error) {
        throw BadRequest(error.what());  // the node is not on the station's matrix
    }
    // Checked after reading the values but before the chart, the rules and the JSON are worked out
    // for them. Too long a series is refused, not thinned, because leaving out points would change
    // which rules are broken.
    if (series.values.size() > MAX_CHART_POINTS)
        throw BadRequest("the chart would have " + std::to_string(series.values.size()) +
                         " points, more than " + std::to_string(MAX_CHART_POINTS) +
                         ": choose a shorter period");
    const analysis::IndividualsChart chart = analysis::individuals_chart(series.values);
    std::vector<double> z;
    // Keeps the order of the points, since the violations refer to them by index.
    for (const analysis::ChartPoint &p : chart.individuals.points)
        z.push_back(p.z);
    const std::vector<analysis::RuleViolation> violations = analysis::find_violations(z, rules);
    json.Member("station", filter.station).Member("runs", int64_t(series.values.size()));
    // The usual three-sigma limits: centre 100 and sigma 2 give 94 and 106.
    const double lower = chart.centre - 3 * chart.sigma, upper = chart.centre + 3 * chart.sigma;
    // One value shows no spread, so below two the centre, the limits and the scale are left out of
    // the answer altogether.
    if (series.values.size() >= 2) {
        json.Member("centre", chart.centre)
            .Member("sigma", chart.sigma)
            .Member("lower", lower)
            .Member("upper", upper);
        const analysis::ChartScale scale = analysis::chart_scale(
            series.values, chart.centre, lower, upper, RANGE_CHECK_MIN, RANGE_CHECK_MAX);
        json.Key("scale")
            .BeginObject()
            .Member("low", scale.low)
            .Member("high", scale.high)
            .Member("spec_lower_shown", scale.specLowerShown)
            .Member("spec_upper_shown", scale.specUpperShown)
            .EndObject();
    }
    // The specification limits are fixed and don't depend on the data, so they are sent even for
    // an empty series.
    json.Member("spec_lower", RANGE_CHECK_MIN).Member("spec_upper", RANGE_CHECK_MAX);
    // values, started_at and run_ids are parallel: the same index in the three arrays is the same
    // run.
    json.Key("values").BeginArray();
    for (double v : series.values)
        json.Number(v);
    json.EndArray().Key("started_at").BeginArray();
    for (const std::string &at : series.startedAt)
        json.String(at);
    json.EndArray().Key("run_ids").BeginArray();
    for (const std::string &id : series.runIds)
        json.String(id);
    json.EndArray().Key("violations").BeginArray();
    for (const analysis::RuleViolation &v : violations) {
        // rule is an index into the rules handed to find_violations, while ruleId is what the page
        // is shown.
        json.BeginObject().Member("rule", v.ruleId).Member("text", rules[v.rule].text);
        // Run numbers in the chart from 1, as the records tool lists them.
        json.Member("signalled", int64_t(v.signalled + 1)).Key("points").BeginArray();
        // Turns an index into a run number: index 0 is run 1.
        for (size_t p : v.points)
            json.Int(int64_t(p + 1));
        json.EndArray().EndObject();
    }
    return json_answer(json.EndArray().EndObject());
}

// band_map takes whatever is not "cpk" for drift, so a kind added here needs a branch of its own
// there.
bool is_band_map_kind(const std::string &kind) {
    return kind == "cpk" || kind == "drift";
}

// Both kinds end in the same grid of bands, but they get there differently: Cpk is computed from
// the selected runs, drift from what drift_map finds for the station.
Answer band_map(records::SqlSource &db, const Params &params, const std::string &kind,
                const analysis::DriftParameters &driftParameters) {
    records::RunFilter filter = selection_filter(params);
    std::vector<std::string> stations;
    filter.station = one_station(db, filter, &stations);
    JsonWriter json;
    json.BeginObject().Member("kind", kind);
    write_selection(json, filter);
    if (filter.station.empty()) {
        write_stations(json, stations);
        // Says 0 runs and leaves out the grid, as no station was settled on.
        return json_answer(json.Member("runs", 0).EndObject());
    }
    json.Member("station", filter.station);
    if (kind == "cpk") {
        const std::vector<analysis::CharacteristicCapability> rows =
            analysis::capability_report(db, filter);
        const BandMap map = analysis::cpk_band_map(rows, filter.station);
        // NaN marks a node for which the report has no row; 0 would pass for a real Cpk.
        std::vector<double> values(map.bands.size(), NAN);
        int64_t runs = 0;
        for (const analysis::CharacteristicCapability &r : rows) {
            // Skips characteristics that are not nodes, whose negative x would become a huge
            // index, and rows of another station, which don't belong on this matrix.
            if (r.x < 0 || r.station != filter.station)
                continue;
            // Row-major like the bands: with 10 Y lines, x 3 and y 7 is index 37. A row without a
            // Cpk stays NaN.
            values[size_t(r.x) * size_t(map.yLines) + size_t(r.y)] = r.capability.cpk.value_or(NAN);
            // The largest count of values at one node, not the sum over nodes, as one run can give
            // a value to many nodes.
            runs = std::max(runs, r.capability.n);
        }
        json.Member("runs", runs);
        write_band_grid(json, map, values);
    } else {
        // Gets the station but not the filter, so the selection's period helps to find the station
        // and does not narrow the drift itself.
        const analysis::DriftMap drift = analysis::drift_map(db, filter.station, driftParameters);
        json.Member("runs", drift.runs).Member("has_state", drift.xLines > 0);
        std::vector<double> percent;
        // used is a share of 1 and is sent as percent: 0.25 becomes 25.
        for (double used : drift.used)
            percent.push_back(used * 100);
        write_band_grid(json, analysis::drift_band_map(drift, filter.station), percent);
    }
    return json_answer(json.EndObject());
}

}  // namespace quillfen::dashboard
