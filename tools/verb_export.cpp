/*
 * Writes the selected runs in the chosen format to stdout or to a file. parse_verb fills the
 * filter and the store's path, and the option lambdas set the format and the file name. Only then
 * is the store opened and the --run ids resolved, before the export reads the filter. Errors leave
 * as exceptions, except a failed write to stdout, which is returned as status 1.
 */
#include "line/line_store.h"
#include "records/export.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/verbs.h"

#include <cstdio>
#include <iostream>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records export --format csv|json|junit [--out FILE] [options]\n"
    "The selected runs, oldest first. csv: one row per board test; json: each run\n"
    "with its tests, measurements and report; junit: one test suite per run, one\n"
    "test case per board test (a finding is a failure, an access error an error,\n"
    "a stopped test skipped). Times are ISO 8601 with their offset (UTC). Text is\n"
    "valid UTF-8 whatever the store holds: what the format cannot carry becomes\n"
    "U+FFFD. --run ID picks one run.\n"
    "  --format F         csv, json or junit\n"
    "  --out FILE         write to FILE instead of stdout\n";
}  // namespace

int verb_export(const Args &argv) {
    VerbArguments common;
    // A reference into common, so what parse_verb puts there later is seen under this name.
    RunFilter &filter = common.filter;
    const std::string &path = common.recordsPath;
    std::string out;
    std::optional<ExportFormat> format;
    const VerbLine command{"export", HELP, SharedOptions::StoreAndFilter,
                           {{"--format", true,
                             [&](const std::string &value) {
                                 ExportFormat f;
                                 if (!parse_export_format(value, &f))
                                     throw UsageError("--format wants csv, json or junit, not \"" +
                                                      value + "\"");
                                 format = f;
                             }},
                            {"--out", true, [&](const std::string &value) { out = value; }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    // Checked after parsing, as options may come in any order.
    if (!format)
        throw UsageError("export: --format csv|json|junit is needed");
    auto db = line::open_source_for_reading(store_to_read(path));
    resolve_runs(*db, &filter);
    if (out.empty()) {
        export_runs(*db, filter, *format, std::cout);
        // Output may still sit in the stream's buffer, so a full disk can show only at the flush;
        // testing the stream before it could return 0 for a truncated export.
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    export_runs_to_file(*db, filter, *format, out);
    return 0;
}

}  // namespace quillfen::records::tool
