#include "records/line_store.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records list [options]\n"
    "The runs, newest first: start (UTC), id, verdict, last test, station, label,\n"
    "bridge serial.\n"
    "  --limit N          at most N runs (default 50; 0 for all)\n";
}  // namespace

int verb_list(const Args &argv) {
    Arguments args("list", argv);
    std::string path;
    RunFilter filter;
    filter.limit = 50;
    std::string name;
    while (args.NextOption(&name)) {
        if (name == "--help" || name == "-h") {
            std::printf("%s%s%s", HELP, FILTER_HELP, RECORDS_HELP);
            return 0;
        }
        if (name == "--limit")
            filter.limit = parse_positive(name, args.Value());
        else if (!take_common_option(args, name, &path, &filter))
            args.Unknown(name);
    }
    if (auto extra = args.NextWord())
        throw UsageError("list: unexpected \"" + *extra + "\"");
    auto db = open_source_for_reading(records_path(path));
    for (const RunRow &run : list_runs(*db, filter))
        std::printf("%s  %s  %-12s %-2s %-12s %-16s %s\n", run.startedAt.substr(0, 19).c_str(),
                    run.id.c_str(), run.verdict.c_str(),
                    run.endTest ? std::to_string(run.endTest).c_str() : "-", run.station.c_str(),
                    run.label.empty() ? "-" : run.label.c_str(),
                    run.board.serial.empty() ? "-" : run.board.serial.c_str());
    return 0;
}

}  // namespace quillfen::records::tool
