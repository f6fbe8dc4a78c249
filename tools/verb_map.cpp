#include "analysis/node_maps.h"
#include "line/line_store.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/map_picture.h"
#include "tools/verbs.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records map --kind failures|raw-mean|raw-spread --out FILE.png\n"
    "                            [options]\n"
    "A picture of every node across the selected runs, in the station's map colours:\n"
    "  failures     runs in which the node was out of range (test 6) or never\n"
    "               touched (test 7); the scale runs from 0 (red) to every run (blue)\n"
    "  raw-mean     the node's mean raw value on the raw-data range 14000..18000\n"
    "  raw-spread   the standard deviation of the node's raw value\n"
    "  --kind K           failures, raw-mean or raw-spread\n"
    "  --out FILE.png     the picture to write\n";
}  // namespace

int verb_map(const Args &argv) {
    VerbArguments common;
    RunFilter &filter = common.filter;
    const std::string &path = common.recordsPath;
    std::string out;
    std::optional<analysis::NodeMapKind> kind;
    const VerbLine command{"map", HELP, SharedOptions::StoreAndFilter,
                           {{"--kind", true,
                             [&](const std::string &value) {
                                 analysis::NodeMapKind k;
                                 if (!analysis::parse_node_map_kind(value, &k))
                                     throw UsageError(
                                         "--kind wants failures, raw-mean or raw-spread, not \"" +
                                         value + "\"");
                                 kind = k;
                             }},
                            {"--out", true, [&](const std::string &value) { out = value; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    if (!kind)
        throw UsageError("map: --kind failures|raw-mean|raw-spread is needed");
    if (out.empty())
        throw UsageError("map: --out FILE.png is needed");

    auto db = line::open_source_for_reading(store_to_read(path));
    resolve_runs(*db, &filter);
    const analysis::NodeMap map = analysis::node_map(*db, *kind, filter);
    if (map.runs == 0)
        throw std::runtime_error("no runs with " +
                                 std::string(*kind == analysis::NodeMapKind::Failures ? "range or coverage"
                                                                            : "raw") +
                                 " frames in the selection");
    // Fonts and painting need a Qt GUI application, not a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char programName[] = "quillfen-records";
    char *qtArgv[] = {programName, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    write_map_png(map, out);
    std::printf("%s: %s over %lld runs, %d x %d nodes\n", out.c_str(),
                *kind == analysis::NodeMapKind::Failures ? "failures"
                : *kind == analysis::NodeMapKind::RawMean ? "raw mean"
                                                : "raw spread",
                (long long)map.runs, map.xLines, map.yLines);
    return 0;
}

}  // namespace quillfen::records::tool
