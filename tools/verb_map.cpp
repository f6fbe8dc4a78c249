#include "analysis/capability_report.h"
#include "analysis/drift_store.h"
#include "analysis/node_maps.h"
#include "analysis/node_series.h"
#include "line/line_store.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/offscreen_app.h"
#include "tools/map_picture.h"
#include "tools/verbs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records map --kind failures|raw-mean|raw-spread|cpk|drift --out FILE.png\n"
    "                            [options]\n"
    "A picture of every node across the selected runs, in the station's map colours:\n"
    "  failures     runs in which the node was out of range (test 6) or never\n"
    "               touched (test 7); the scale runs from 0 (red) to every run (blue)\n"
    "  raw-mean     the node's mean raw value on the raw-data range 14000..18000\n"
    "  raw-spread   the standard deviation of the node's raw value\n"
    "  cpk          each node's Cpk on one station (--station, or the only one):\n"
    "               calm from 1.67, watch 1.33 to 1.67, poor 1.0 to 1.33,\n"
    "               alarm below 1.0\n"
    "  drift        how far each node of one station is towards a drift alarm\n"
    "               (percent of its limit; the station's state now, no filter)\n"
    "  --kind K           failures, raw-mean, raw-spread, cpk or drift\n"
    "  --out FILE.png     the picture to write\n";
// The figure a cell shows: short enough for a cell.
std::string cell_figure(double value) {
    char text[16];
    if (std::isnan(value)) return "";
    if (value >= 99.5) return ">99";
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f" : "%.0f", value);
    return text;
}

int write_judged_map(SqlSource &db, const std::string &judged, RunFilter filter, const std::string &out) {
    if (filter.station.empty()) {
        const std::vector<std::string> stations = analysis::stations_with_frames(db, filter);
        if (stations.empty()) throw std::runtime_error("no runs with raw frames in the selection");
        if (stations.size() > 1)
            throw UsageError("map: a " + judged + " map is of one station: choose one with --station");
        filter.station = stations[0];
    }
    BandMap map;
    std::string said;
    if (judged == "cpk") {
        const auto rows = analysis::capability_report(db, filter);
        for (const auto &row : rows)
            if (row.x >= 0) {
                map.xLines = std::max(map.xLines, row.x + 1);
                map.yLines = std::max(map.yLines, row.y + 1);
            }
        if (map.xLines == 0) throw std::runtime_error("no runs with raw frames on " + filter.station + " in the selection");
        map.bands.assign(size_t(map.xLines) * size_t(map.yLines), NodeBand::None);
        map.texts.assign(map.bands.size(), "");
        int64_t runs = 0;
        for (const auto &row : rows) {
            if (row.x < 0) continue;
            const size_t i = size_t(row.x) * size_t(map.yLines) + size_t(row.y);
            const double cpk = row.capability.cpk.value_or(NAN);
            map.bands[i] = cpk_band(cpk);
            map.texts[i] = cell_figure(cpk);
            runs = std::max(runs, row.capability.n);
        }
        map.legend = cpk_legend();
        map.caption = "Cpk per node over " + std::to_string(runs) + " runs of " + filter.station;
        said = "Cpk over " + std::to_string(runs) + " runs";
    } else {
        const analysis::DriftMap drift = analysis::drift_map(db, filter.station);
        if (drift.xLines == 0) throw std::runtime_error(filter.station + " keeps no drift state yet");
        map.xLines = drift.xLines;
        map.yLines = drift.yLines;
        for (size_t i = 0; i < drift.used.size(); ++i) {
            map.bands.push_back(drift_band(drift.used[i], drift.alarm[i]));
            map.texts.push_back(cell_figure(drift.used[i] * 100));
        }
        map.legend = drift_legend();
        map.caption = "percent of the alarm limit used, " + std::to_string(drift.runs) + " runs since the baseline";
        said = "drift after " + std::to_string(drift.runs) + " runs since the baseline";
    }
    const auto application = offscreen_application();
    write_band_map_png(map, out);
    std::printf("%s: %s on %s, %d x %d nodes\n", out.c_str(), said.c_str(), filter.station.c_str(), map.xLines,
                map.yLines);
    return 0;
}

}  // namespace

int verb_map(const Args &argv) {
    Arguments args("map", argv);
    std::string path, name, out;
    RunFilter filter;
    std::optional<analysis::NodeMapKind> kind;
    std::string judged;  // "cpk" or "drift"
    while (args.NextOption(&name)) {
        if (name == "--help" || name == "-h") {
            std::printf("%s%s%s", HELP, FILTER_HELP, RECORDS_HELP);
            return 0;
        }
        if (name == "--kind") {
            const std::string value = args.Value();
            analysis::NodeMapKind k;
            if (value == "cpk" || value == "drift")
                judged = value;
            else if (!analysis::parse_node_map_kind(value, &k))
                throw UsageError("--kind wants failures, raw-mean, raw-spread, cpk or drift, not \"" + value + "\"");
            else
                kind = k;
        } else if (name == "--out") {
            out = args.Value();
        } else if (!take_common_option(args, name, &path, &filter)) {
            args.Unknown(name);
        }
    }
    if (auto extra = args.NextWord())
        throw UsageError("map: unexpected \"" + *extra + "\"");
    if (!kind && judged.empty())
        throw UsageError("map: --kind failures|raw-mean|raw-spread|cpk|drift is needed");
    if (out.empty())
        throw UsageError("map: --out FILE.png is needed");

    auto db = line::open_source_for_reading(records_path(path));
    resolve_runs(*db, &filter);
    if (!judged.empty()) return write_judged_map(*db, judged, filter, out);
    const analysis::NodeMap map = analysis::node_map(*db, *kind, filter);
    if (map.runs == 0)
        throw std::runtime_error("no runs with " +
                                 std::string(*kind == analysis::NodeMapKind::Failures ? "range or coverage"
                                                                            : "raw") +
                                 " frames in the selection");
    const auto application = offscreen_application();
    write_map_png(map, out);
    std::printf("%s: %s over %lld runs, %d x %d nodes\n", out.c_str(),
                *kind == analysis::NodeMapKind::Failures ? "failures"
                : *kind == analysis::NodeMapKind::RawMean ? "raw mean"
                                                : "raw spread",
                (long long)map.runs, map.xLines, map.yLines);
    return 0;
}

}  // namespace quillfen::records::tool
