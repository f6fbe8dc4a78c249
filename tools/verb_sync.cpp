#include "records/line_store.h"
#include "records/store.h"
#include "records/upload.h"
#include "tools/cli_options.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records sync [--records PATH] [--store URL] [--dead-after HOURS]\n"
    "Uploads this station's runs that the line's database does not have yet: each\n"
    "run that ended, and each incomplete one older than --dead-after hours (its\n"
    "process died). A run the line has already is left alone, so sync may run at\n"
    "any time, also while the station uploads. Nothing is deleted here.\n"
    "  --records PATH     the station's store (default: $QUILLFEN_RECORDS, else\n"
    "                     $XDG_DATA_HOME/quillfen/records.sqlite)\n"
    "  --store URL        the line's database (default: $QUILLFEN_LINE_DATABASE,\n"
    "                     else [line] database= in quillfen.conf)\n"
    "  --dead-after HOURS incomplete runs this old are dead (default 6)\n";
}  // namespace

int verb_sync(const Args &argv) {
    Arguments args("sync", argv);
    std::string path, line, name;
    int hours = 6;
    while (args.NextOption(&name)) {
        if (name == "--help" || name == "-h") {
            std::printf("%s", HELP);
            return 0;
        }
        if (name == "--records")
            path = args.Value();
        else if (name == "--store")
            line = args.Value();
        else if (name == "--dead-after")
            hours = parse_positive(name, args.Value());
        else
            args.Unknown(name);
    }
    if (auto extra = args.NextWord())
        throw UsageError("sync: unexpected \"" + *extra + "\"");
    if (line.empty())
        line = line_database();
    if (line.empty())
        throw UsageError("sync: no line database: give --store postgresql://..., set "
                         "QUILLFEN_LINE_DATABASE or [line] database= in " + config_path());
    if (!is_postgres_url(line))
        throw UsageError("sync: --store wants the line's postgresql:// URL, not \"" +
                         without_password(line) + "\"");

    auto local = open_existing_store(records_path(path), IfReadOnly::OpenForReading);
    auto db = open_line_for_writing(line);
    const std::string deadBefore = dead_before(std::chrono::hours(hours), "");
    const UploadSummary done = upload_ready_runs(*local, *db, deadBefore);
    std::printf("%s -> %s\n", local->path().c_str(), db->Where().c_str());
    std::printf("uploaded %lld run%s", (long long)done.uploaded, done.uploaded == 1 ? "" : "s");
    if (done.alreadyThere != 0)
        std::printf(", %lld the line had already", (long long)done.alreadyThere);
    std::printf("\n");
    if (local->ReadOnly())
        std::printf(
            "not marked as uploaded: %s is read-only (the next sync from it offers these "
            "runs again; the line keeps each once)\n",
            local->path().c_str());
    if (done.waiting != 0)
        std::printf("left for later: %lld incomplete run%s (running, or stopped less than %d "
                    "hours ago)\n",
                    (long long)done.waiting, done.waiting == 1 ? "" : "s", hours);
    else
        std::printf("nothing left to upload\n");
    return 0;
}

}  // namespace quillfen::records::tool
