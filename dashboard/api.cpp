/*
 * Turns a request path and its parameters into a finished answer. A table leads from the path to a
 * function, which checks the parameters before it asks the store and then writes the result out.
 * Parameters it can't use are thrown as BadRequest and pass through to the caller. Requests share
 * nothing but that constant table. The writing helpers add to whatever object or array is open, so
 * the order of calls in a function is the order of the JSON.
 */
#include "dashboard/api.h"

#include "analysis/node_maps.h"
#include "analysis/stats.h"
#include "dashboard/api_json.h"
#include "dashboard/api_spc.h"
#include "dashboard/json_writer.h"
#include "dashboard/selection.h"
#include "line/upload.h"
#include "mapview/failure_scale.h"
#include "records/export.h"
#include "records/queries.h"
#include "records/sqlite_db.h"
#include "records/station_state.h"
#include "records/time_text.h"
#include "sequence/operator_panel.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>

namespace quillfen::dashboard {
namespace {

// A run incomplete for longer than this is one the station will never end:
// the uploader sends it as it is (its default).
constexpr std::chrono::hours DEAD_RUN_AGE{6};
// A station whose uploader has not called in for this long (it does at
// least once a minute) is silent.
constexpr int SILENT_AFTER_S = 300;
// Steps of a value scale's legend.
constexpr int VALUE_LEGEND_STEPS = 5;

// One shape serves a station, a day and a total, so a page can read them with the same code; the
// key tells the groups of a list apart.
void write_counts(JsonWriter &json, const analysis::YieldCounts &c) {
    json.BeginObject()
        .Member("key", c.key)
        .Member("runs", c.runs)
        .Member("judged", c.judged)
        .Member("passes", c.passes)
        .Member("failures", c.failures)
        .Member("errors", c.errors)
        .Member("stopped", c.stopped)
        .Member("incomplete", c.incomplete)
        .Member("first_runs", c.firstRuns)
        .Member("first_passes", c.firstPasses)
        .Member("retests", c.retests)
        .Member("yield", c.Yield())
        .Member("first_pass_yield", c.FirstPassYield())
        .Member("retest_rate", c.RetestRate())
        .EndObject();
}

void write_counts_list(JsonWriter &json, const char *name,
                       const std::vector<analysis::YieldCounts> &list) {
    json.Key(name).BeginArray();
    for (const analysis::YieldCounts &c : list)
        write_counts(json, c);
    json.EndArray();
}

// shortId comes from the caller because it is found in two ways: a page of runs asks the store for
// its short ids together, while a run shown alone has its id cut to eight characters.
void write_run_row(JsonWriter &json, const records::RunRow &r, const std::string &shortId) {
    json.BeginObject()
        .Member("id", r.id)
        .Member("short_id", shortId)
        .Member("station", r.station)
        .Member("started_at", r.startedAt)
        .Member("finished_at", r.finishedAt)
        .Member("verdict", r.verdict)
        .Member("end_test", r.endTest)
        .Member("label", r.label)
        .Member("bridge_serial", r.board.serial)
        .EndObject();
}

// A node grid's values (row-major: X line by X line, each across the Y
// lines), the colour of each node, and the legend of the colours.
struct ColouredGrid {
    // The node at X line x and Y line y has index x * cols + y in both values and colours: with 4
    // columns, x 2 and y 1 is index 9.
    int rows = 0;  // X lines
    int cols = 0;  // Y lines
    std::vector<double> values;
    std::vector<Rgb> colours;
    std::vector<std::pair<double, Rgb>> legend;
};

// Adds its members to an object the caller has already begun and leaves it open, so that the
// caller can put its own members before or after the grid.
void write_grid(JsonWriter &json, const ColouredGrid &g) {
    json.Member("rows", g.rows).Member("cols", g.cols);
    json.Key("values").BeginArray();
    for (double v : g.values)
        json.Number(v);
    json.EndArray().Key("colours").BeginArray();
    for (Rgb c : g.colours)
        json.String(colour_text(c));
    json.EndArray().Key("legend").BeginArray();
    for (const auto &[value, colour] : g.legend)
        json.BeginObject().Member("value", value).Member("colour", colour_text(colour)).EndObject();
    json.EndArray();
}

// Colours on the station's value scale from low to high.
ColouredGrid value_scale_grid(int rows, int cols, std::vector<double> values, int32_t low,
                              int32_t high) {
    // values is moved into the grid here, so the loop below must read g.values; the parameter no
    // longer holds the numbers.
    ColouredGrid g{rows, cols, std::move(values), {}, {}};
    for (double v : g.values)
        g.colours.push_back(map_value_color(int32_t(v), low, high));
    for (int i = 0; i < VALUE_LEGEND_STEPS; ++i) {
        // Multiplies before dividing, in 64 bits, so that the last step lands exactly on high and
        // the product does not overflow. For low 0 and high 10 the steps are 0, 2, 5, 7 and 10,
        // the fractions being cut off.
        const int32_t v = low + int32_t(int64_t(high - low) * i / (VALUE_LEGEND_STEPS - 1));
        g.legend.emplace_back(v, map_value_color(v, low, high));
    }
    return g;
}

// Failure counts get a scale of their own that ends at the worst node's count; the other kinds
// share the value scale of low to high.
ColouredGrid node_map_grid(const analysis::NodeMap &map) {
    if (map.kind == analysis::NodeMapKind::Failures) {
        ColouredGrid g{map.xLines, map.yLines, map.values, {}, {}};
        // An empty map has no largest element to dereference, so it counts as 0. The same figure
        // goes to the nodes' colours and to the legend, which keeps the two in agreement.
        const int64_t most =
            map.values.empty() ? 0 : int64_t(*std::max_element(map.values.begin(), map.values.end()));
        for (double v : map.values)
            g.colours.push_back(failure_colour(int64_t(v), most));
        for (const FailureLegendStop &s : failure_legend(most))
            g.legend.emplace_back(double(s.failures), s.colour);
        return g;
    }
    // The record's range is the scale the records tool and window draw on.
    const std::unique_ptr<MapData> record = analysis::node_map_record(map);
    // The values sent are the map's own, fractions included; the record lends just its range.
    // value_scale_grid cuts a value to a whole number solely to pick its colour.
    return value_scale_grid(map.xLines, map.yLines, map.values, record->rangeMin, record->rangeMax);
}

// Joins three sets of statistics, today's per station and the period's per day and per station,
// with the states that the stations report. The map of stations built from them decides which
// stations appear, in name order.
Answer overview(records::SqlSource &db, const Params &params) {
    check_params(params, {}, true);
    const records::RunFilter period = selection_filter(params);
    records::RunFilter today = records::today_filter();
    // Today's figures take over the selected station and nothing else of the selection: a label,
    // verdict or date range narrows the period's figures but leaves today's as they are.
    today.station = period.station;
    const analysis::RunStats todayStats =
        analysis::yield_stats(db, today, analysis::StatsGrouping::Station);
    const analysis::RunStats byDay = analysis::yield_stats(db, period, analysis::StatsGrouping::Day);
    const analysis::RunStats byStation =
        analysis::yield_stats(db, period, analysis::StatsGrouping::Station);

    // Every station of the period or that reports its state, with today's
    // figures where it has some.
    std::map<std::string, analysis::YieldCounts> stations;
    std::map<std::string, records::StationState> states;
    // The states are read for the whole store, so the station of the selection has to be applied
    // here. Otherwise a page on one station would list the others that report a state.
    for (records::StationState &s : records::read_station_states(db))
        if (period.station.empty() || s.station == period.station)
            states[s.station] = std::move(s);
    // Sets the key alone: these counts are the period's, and the entry is for today's. A station
    // without a run today thus appears with the counts of a fresh entry.
    for (const analysis::YieldCounts &c : byStation.groups)
        stations[c.key].key = c.key;
    for (const auto &[name, state] : states)
        stations[name].key = name;
    // Replaces the whole entry by today's counts, and adds a station that has run today but is in
    // neither the period nor the states, as when the period lies in the past.
    for (const analysis::YieldCounts &c : todayStats.groups)
        stations[c.key] = c;

    JsonWriter json;
    json.BeginObject()
        .Member("today", today.since)
        .Member("now", records::utc_now())
        .Member("silent_after_s", SILENT_AFTER_S);
    write_selection(json, period);
    json.Key("stations").BeginArray();
    for (const auto &[name, counts] : stations) {
        json.BeginObject().Key("today");
        write_counts(json, counts);
        // A fresh filter with nothing but the station, so the last run is found even when it lies
        // outside the selected period. This costs one query per station listed.
        records::RunFilter last;
        last.station = name;
        last.limit = 1;
        const std::vector<records::RunRow> rows = records::list_runs(db, last);
        json.Key("last_run");
        if (rows.empty())
            json.Null();
        else
            write_run_row(json, rows.front(), rows.front().id.substr(0, 8));
        json.Key("state");
        const auto state = states.find(name);
        // A station known from its runs alone has no reported state, which the page gets as null.
        if (state == states.end()) {
            json.Null();
        } else {
            const records::StationState &s = state->second;
            json.BeginObject().Member("state", s.state).Member("test", s.test).Member("seen_at", s.seenAt);
            json.Key("backlog");
            // null means that the station gave no backlog, which differs from 0, nothing left to
            // send.
            s.backlog ? json.Int(*s.backlog) : json.Null();
            json.EndObject();
        }
        json.EndObject();
    }
    json.EndArray().Key("line_today");
    write_counts(json, todayStats.total);
    json.Key("period");
    write_counts(json, byDay.total);
    write_counts_list(json, "by_day", byDay.groups);
    write_counts_list(json, "by_station", byStation.groups);
    // A station's own store knows what its uploader has still to send.
    json.Key("upload_backlog");
    if (auto *local = dynamic_cast<records::Database *>(&db))
        json.Int(line::count_to_upload(*local, line::dead_before(DEAD_RUN_AGE, "")));
    else
        json.Null();
    return json_answer(json.EndObject());
}

// A single pass of the statistics without grouping supplies the total and both tables, so they are
// of the same selection. The tables go out in the order the statistics hold them; nothing is
// sorted here.
Answer failures(records::SqlSource &db, const Params &params) {
    check_params(params, {}, true);
    const records::RunFilter filter = selection_filter(params);
    const analysis::RunStats stats = analysis::run_stats(db, filter, analysis::StatsGrouping::None);
    JsonWriter json;
    json.BeginObject();
    write_selection(json, filter);
    json.Key("total");
    write_counts(json, stats.total);
    json.Key("by_test").BeginArray();
    for (const auto &[test, runs] : stats.failuresByTest)
        json.BeginObject().Member("test", test).Member("runs", runs).EndObject();
    json.EndArray().Key("by_cause").BeginArray();
    for (const auto &[cause, runs] : stats.failuresByAdvice)
        json.BeginObject().Member("cause", cause).Member("runs", runs).EndObject();
    return json_answer(json.EndArray().EndObject());
}

// Serves two families of maps under one path: capability and drift bands, which band_map answers
// for a single station, and node maps computed over the selection as it stands.
Answer node_map(records::SqlSource &db, const Params &params, const ApiSettings &settings) {
    check_params(params, {"kind"}, true);
    analysis::NodeMapKind kind;
    const auto found = params.find("kind");
    // Must come before the parse below, which handles the remaining kinds. band_map does not check
    // the parameter names again, since check_params has done so above.
    if (found != params.end() && is_band_map_kind(found->second))
        return band_map(db, params, found->second, settings.drift);
    if (!analysis::parse_node_map_kind(found == params.end() ? "failures" : found->second, &kind))
        throw BadRequest("kind wants failures, raw-mean, raw-spread, cpk or drift");
    const records::RunFilter filter = selection_filter(params);
    const analysis::NodeMap map = analysis::node_map(db, kind, filter);
    JsonWriter json;
    // Names the kind that was used, so a request without one learns that it got failures.
    json.BeginObject().Member("kind", found == params.end() ? "failures" : found->second);
    write_selection(json, filter);
    json.Member("runs", map.runs);
    write_grid(json, node_map_grid(map));
    return json_answer(json.EndObject());
}

// Pages by start time instead of by a row offset: the answer's next_before is handed back as
// before to get the older runs. Runs that arrive meanwhile at the top therefore do not shift the
// following pages.
Answer runs_page(records::SqlSource &db, const Params &params) {
    check_params(params, {"page_size", "before", "cause"}, true);
    records::RunFilter filter = selection_filter(params);
    const std::string cause = text_param(params, "cause");
    const int pageSize = int_param(params, "page_size", 1, MAX_PAGE_SIZE, 50);
    // The next page starts below the last run shown (runs are newest first).
    const std::string before = text_param(params, "before");
    if (!before.empty()) {
        std::time_t at;
        // The parsed time is not used further; parsing just proves the text to be a time. The
        // comparison below is of the texts, so it relies on their order being the order of time.
        if (!records::parse_stored_time(before, &at))
            throw BadRequest("before wants a run's start time");
        // before may move the end of the selection earlier but not later, so paging stays within
        // the period asked for.
        if (filter.until.empty() || before < filter.until)
            filter.until = before;
    }
    // Asks for one run more than the page shows, to learn whether there is a next page without a
    // second count. A page size of 50 asks for 51; a 51st row sets more and is then cut off.
    filter.limit = pageSize + 1;
    std::vector<records::RunRow> rows;
    if (cause.empty()) {
        rows = records::list_runs(db, filter);
    } else {
        // The page's runs of that cause, picked as the failures view counts them.
        filter.ids = analysis::runs_with_cause(db, filter, cause, filter.limit);
        // When no run has the cause the list is not queried, and rows stays empty for an empty
        // page.
        if (!filter.ids.empty())
            rows = records::list_runs(db, filter);
    }
    // Has to be worked out before the resize below, which removes the extra row that it looks for.
    const bool more = int(rows.size()) > pageSize;
    // The minimum matters on a short last page: resizing 12 rows to 50 would add 38 blank runs.
    rows.resize(std::min(rows.size(), size_t(pageSize)));
    std::vector<std::string> ids;
    for (const records::RunRow &r : rows)
        ids.push_back(r.id);
    // Short ids are looked up after the cut, for the runs shown, and are matched to rows by index
    // below.
    const std::vector<std::string> shortIds = records::short_run_ids(db, ids);
    JsonWriter json;
    json.BeginObject();
    write_selection(json, filter);
    json.Member("cause", cause).Key("runs").BeginArray();
    for (size_t i = 0; i < rows.size(); ++i)
        write_run_row(json, rows[i], shortIds[i]);
    json.EndArray().Key("next_before");
    // more implies a full page, and page_size is asked for with a lower bound of 1, so rows has a
    // last element here.
    if (more)
        json.String(rows.back().startedAt);
    else
        json.Null();
    return json_answer(json.EndObject());
}

// Sends the report as runs of text with the style spelled out on each, looked up from the
// segment's kind, so the page needs no table of kinds.
void write_report(JsonWriter &json, const records::RunDetail &d) {
    json.Member("report_zone", records::report_time_zone(d.report, d.run.startedAt));
    json.Key("report").BeginArray();
    for (const records::ReportSegment &s : d.report) {
        // Twips are twentieths of a point, and dividing as double keeps half sizes: 210 twips give
        // 10.5 points.
        const TextStyle &style = text_style(s.kind);
        json.BeginObject()
            .Member("text", s.text)
            .Member("colour", colour_text(style.colour))
            .Member("bold", style.bold)
            .Member("italic", style.italic)
            .Member("underline", style.underline)
            .Member("points", double(style.heightTwips) / 20)
            .EndObject();
    }
    json.EndArray();
}

void write_tests(JsonWriter &json, const records::RunDetail &d) {
    json.Key("tests").BeginArray();
    for (const records::TestRow &t : d.tests) {
        // Durations are stored in microseconds and sent in milliseconds with their fraction: 1500
        // becomes 1.5.
        json.BeginObject()
            .Member("number", t.number)
            .Member("outcome", t.outcome)
            .Member("result_code", t.resultCode)
            .Member("duration_ms", double(t.durationUs) / 1000);
        json.Key("advice").BeginArray();
        for (const std::string &line : t.advice)
            json.String(line);
        json.EndArray().Key("measurements").BeginArray();
        for (const Measurement &m : t.measurements) {
            json.BeginObject().Member("name", m.name).Member("value", m.value).Member("unit", m.unit);
            json.Key("low");
            // A measurement may lack either limit; null keeps a missing one apart from a limit of
            // 0.
            m.low ? json.Number(*m.low) : json.Null();
            json.Key("high");
            m.high ? json.Number(*m.high) : json.Null();
            json.EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray();
}

// Accepts a full or a shortened id, which is resolved before the run is loaded. A missing id is a
// bad request, whereas an id that leads to no single run is answered with a 404.
Answer run_page(records::SqlSource &db, const Params &params) {
    check_params(params, {"id"}, false);
    const std::string id = text_param(params, "id");
    if (id.empty())
        throw BadRequest("id wants a run's id");
    records::RunDetail d;
    try {
        d = records::load_run(db, records::resolve_run_id(db, id));
    } catch (const std::runtime_error &error) {
        // No run, several runs for a short id, or a damaged frame: one line.
        return text_answer(404, error.what());
    }
    JsonWriter json;
    json.BeginObject().Key("run");
    write_run_row(json, d.run, d.run.id.substr(0, 8));
    json.Member("host", d.run.host).Member("software_version", d.run.softwareVersion);
    write_report(json, d);
    write_tests(json, d);
    json.Key("raw_map");
    // Takes the first frame of kind "raw" and ignores the others; a run without one gets a null
    // raw_map and is still shown.
    const auto raw = std::find_if(d.frames.begin(), d.frames.end(),
                                  [](const FrameRecord &f) { return f.kind == "raw"; });
    if (raw == d.frames.end()) {
        json.Null();
    } else {
        json.BeginObject();
        // Coloured on the fixed range-check limits instead of the run's own lowest and highest
        // value, so a colour stands for the same value in different runs.
        write_grid(json, value_scale_grid(raw->xLines, raw->yLines,
                                          std::vector<double>(raw->values.begin(), raw->values.end()),
                                          RANGE_CHECK_MIN, RANGE_CHECK_MAX));
        json.EndObject();
    }
    return json_answer(json.EndObject());
}

// Builds the whole file in memory before answering, which is one reason for the cap on the number
// of runs. The format must be given; unlike the map's kind it has no default.
Answer export_selection(records::SqlSource &db, const Params &params) {
    check_params(params, {"format"}, true);
    records::ExportFormat format;
    const auto found = params.find("format");
    if (found == params.end() || !records::parse_export_format(found->second, &format))
        throw BadRequest("format wants csv, json or junit");
    records::RunFilter filter = selection_filter(params);
    filter.limit = MAX_EXPORT_RUNS;
    std::ostringstream out;
    records::export_runs(db, filter, format, out);
    Answer answer;
    answer.body = out.str();
    switch (format) {
    case records::ExportFormat::Csv:
        answer.contentType = "text/csv; charset=utf-8";
        answer.downloadName = "quillfen-runs.csv";
        break;
    // Sets no content type, because a new Answer already has the JSON one.
    case records::ExportFormat::Json:
        answer.downloadName = "quillfen-runs.json";
        break;
    case records::ExportFormat::Junit:
        answer.contentType = "application/xml";
        answer.downloadName = "quillfen-runs.xml";
        break;
    }
    return answer;
}

using Endpoint = std::function<Answer(records::SqlSource &, const Params &, const ApiSettings &)>;

// An endpoint that needs nothing but the store.
template <Answer (*answer)(records::SqlSource &, const Params &)> Endpoint from_store() {
    // The function is a template argument, so the lambda captures nothing and simply drops the
    // settings. node_map needs them and therefore stands in the table directly.
    return [](records::SqlSource &db, const Params &params, const ApiSettings &) { return answer(db, params); };
}

// Built on the first call and constant afterwards, so threads can read it together. Both
// is_api_path and answer_api go by it, so an entry here makes a new endpoint known to both;
// whether its answers are cached is decided apart, in AnswerCache::Keeps.
const std::map<std::string, Endpoint> &endpoints() {
    static const std::map<std::string, Endpoint> table = {
        {"/api/overview", from_store<overview>()},
        {"/api/failures", from_store<failures>()},
        {"/api/map", node_map},
        {"/api/runs", from_store<runs_page>()},
        {"/api/run", from_store<run_page>()},
        {"/api/export", from_store<export_selection>()},
        {"/api/spc/alarms", from_store<spc_alarms>()},
        {"/api/spc/capability", from_store<spc_capability>()},
        {"/api/spc/chart", from_store<spc_chart>()},
    };
    return table;
}

}  // namespace

bool is_api_path(const std::string &path) { return endpoints().count(path) != 0; }

// The path must match an entry exactly: "/api/runs/" with its closing slash is a 404. What the
// endpoint throws is not caught here.
Answer answer_api(records::SqlSource &db, const RequestTarget &target, const ApiSettings &settings) {
    const auto found = endpoints().find(target.path);
    if (found == endpoints().end())
        return text_answer(404, "no such endpoint");
    return found->second(db, target.params, settings);
}

// Adds the line break itself, so line should come without one.
Answer text_answer(int status, const std::string &line) {
    Answer answer;
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = line + "\n";
    return answer;
}

}  // namespace quillfen::dashboard
