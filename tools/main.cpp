// quillfen-records: the station's run records from the command line.
#include "records/sqlite_db.h"
#include "tools/cli_options.h"
#include "tools/verbs.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

using namespace quillfen::records::tool;

const char *USAGE =
    "usage: quillfen-records VERB [options]\n"
    "\n"
    "  list     the runs, newest first\n"
    "  show     one run: its report, tests and measurements\n"
    "  export   runs as CSV, JSON or JUnit XML\n"
    "  stats    yield, first-pass yield, retests and failures\n"
    "  map      a per-node picture across runs (PNG)\n"
    "  sync     upload the runs the line's database does not have yet\n"
    "  spc      process control: capability, control charts, drift alarms\n"
    "\n"
    "quillfen-records VERB --help tells more.\n";

struct Verb {
    const char *name;
    int (*run)(const Args &);
};

// The order is that of the usage text. The names are also spelled out in the two messages in main,
// so a new verb has to be added there and in USAGE as well.
const Verb VERBS[] = {{"list", verb_list},     {"show", verb_show}, {"export", verb_export},
                      {"stats", verb_stats},   {"map", verb_map},       {"sync", verb_sync},
                      {"spc", verb_spc}};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("quillfen-records: which verb? (list, show, export, stats, map, sync, spc; --help tells more)\n",
                   stderr);
        return 2;
    }
    const std::string name = argv[1];
    // Looks at the first word only: "list --help" goes on to the verb, whose parse_verb prints
    // that verb's own help.
    if (name == "--help" || name == "-h" || name == "help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    try {
        // The verb gets the words after its name, {"--limit", "5"} for "list --limit 5", and runs
        // inside the try so that what it throws becomes an exit status here.
        for (const Verb &verb : VERBS)
            if (name == verb.name)
                return verb.run(Args(argv + 2, argv + argc));
        throw UsageError("unknown verb \"" + name + "\" (list, show, export, stats, map, sync, spc)");
    } catch (const UsageError &error) {
        // UsageError is itself a std::exception, so this handler has to stand before the general
        // one; the other way round a bad command line would exit with 1.
        std::fprintf(stderr, "quillfen-records: %s\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quillfen-records: %s\n", error.what());
        return 1;
    }
}
