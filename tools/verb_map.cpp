/*
 * Draws one picture of every node across runs and prints a line saying what it shows. The value of
 * --kind picks one of two paths. failures, raw-mean and raw-spread set kind and go through
 * node_map and write_map_png in verb_map; cpk and drift set judged and go to write_judged_map,
 * which works on a single station and draws bands. Both paths read their data and refuse an empty
 * map before they create the Qt application, which has to live until the picture is written.
 */
#include "analysis/band_maps.h"
#include "analysis/node_maps.h"
#include "analysis/node_series.h"
#include "line/line_store.h"
#include "records/store.h"
#include "station/station_config.h"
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
    "usage: quillfen-records map --kind failures|raw-mean|raw-spread|cpk|drift\n"
    "                            --out FILE.png [options]\n"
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
// Any judged other than "cpk" is drawn as drift, so the caller passes one of these two. filter is
// a copy: the station filled in here does not reach the caller.
int write_judged_map(SqlSource &db, const std::string &judged, RunFilter filter, const std::string &out) {
    // Without --station the selection has to settle the station. A single one with raw frames is
    // taken; none is a plain error (exit status 1), several are a usage error (2), as the user can
    // put that right with an option.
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
        map = analysis::cpk_band_map(analysis::capability_report(db, filter), filter.station);
        if (map.xLines == 0) throw std::runtime_error("no runs with raw frames on " + filter.station + " in the selection");
        // Keeps the caption up to " of ", as the station is printed separately. When " of " does
        // not occur, find gives npos and the whole caption is kept.
        said = map.caption.substr(0, map.caption.find(" of "));
    } else {
        // Only the station is handed over, so the other filters do not change the drift shown;
        // without --station they still affect which station was found above.
        const analysis::DriftMap drift = analysis::drift_map(db, filter.station, read_station_config().drift.parameters);
        if (drift.xLines == 0) throw std::runtime_error(filter.station + " keeps no drift state yet");
        map = analysis::drift_band_map(drift, filter.station);
        said = "drift after " + std::to_string(drift.runs) + " runs since the baseline";
    }
    // Held in a variable to the end of the function: a temporary would be destroyed before the
    // painting that needs it.
    const auto application = offscreen_application();
    write_band_map_png(map, out);
    std::printf("%s: %s on %s, %d x %d nodes\n", out.c_str(), said.c_str(), filter.station.c_str(), map.xLines,
                map.yLines);
    return 0;
}

}  // namespace

int verb_map(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    const std::string &path = common.recordsPath;
    std::string out;
    // kind and judged hold the two sorts of --kind; the check after parsing makes sure that at
    // least one is set.
    std::optional<analysis::NodeMapKind> kind;
    std::string judged;  // "cpk" or "drift"
    const VerbLine command{"map", HELP, SharedOptions::StoreAndFilter,
                           {{"--kind", true,
                             [&](const std::string &value) {
                                 // "cpk" and "drift" are picked out first, as they are kept as
                                 // text and not as a NodeMapKind. k is copied to kind only when
                                 // the value was recognised.
                                 analysis::NodeMapKind k;
                                 if (value == "cpk" || value == "drift")
                                     judged = value;
                                 else if (!analysis::parse_node_map_kind(value, &k))
                                     throw UsageError("--kind wants failures, raw-mean, raw-spread, "
                                                      "cpk or drift, not \"" +
                                                      value + "\"");
                                 else
                                     kind = k;
                             }},
                            {"--out", true, [&](const std::string &value) { out = value; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    // Both needed options are checked before the store is opened, so an incomplete command line
    // fails without touching the database.
    if (!kind && judged.empty())
        throw UsageError("map: --kind failures|raw-mean|raw-spread|cpk|drift is needed");
    if (out.empty())
        throw UsageError("map: --out FILE.png is needed");

    auto db = line::open_source_for_reading(store_to_read(path));
    resolve_runs(*db, &filter);
    // Past this line judged is empty, so kind is set and *kind may be read.
    if (!judged.empty()) return write_judged_map(*db, judged, filter, out);
    const analysis::NodeMap map = analysis::node_map(*db, *kind, filter);
    // The scale of a failure map ends at the number of runs, so with none there is nothing to
    // measure a node against.
    if (map.runs == 0)
        throw std::runtime_error("no runs with " +
                                 std::string(*kind == analysis::NodeMapKind::Failures ? "range or coverage"
                                                                            : "raw") +
                                 " frames in the selection");
    const auto application = offscreen_application();
    write_map_png(map, out);
    // The size is given as xLines x yLines, rows first. The cast makes the run count fit %lld
    // whatever its integer type.
    std::printf("%s: %s over %lld runs, %d x %d nodes\n", out.c_str(),
                *kind == analysis::NodeMapKind::Failures ? "failures"
                : *kind == analysis::NodeMapKind::RawMean ? "raw mean"
                                                : "raw spread",
                (long long)map.runs, map.xLines, map.yLines);
    return 0;
}

}  // namespace quillfen::records::tool
