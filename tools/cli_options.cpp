/*
 * Parses the command line of one verb of the records tool into words, a store and a run filter. A
 * small cursor class splits the arguments into options, values and words, and the parsing loop
 * offers each option first to the verb itself and then to the shared set. Bad input ends in a
 * UsageError, while a request for help prints the text and returns false. Choosing the default
 * store and completing run ids are separate later steps, so parsing needs no open database.
 */
#include "tools/cli_options.h"

#include "station/station_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quillfen::records::tool {

const char *const RECORDS_HELP =
    "  --records PATH     the store (default: $QUILLFEN_RECORDS, else\n"
    "                     $XDG_DATA_HOME/quillfen/records.sqlite)\n"
    "  --store STORE      a store's path, or the line's database: a URL\n"
    "                     (postgresql://[user@]host/db) or libpq's key=value\n"
    "                     words (\"host=db dbname=line user=reader\"); the\n"
    "                     password from ~/.pgpass or a service file: every\n"
    "                     station's runs\n";

const char *const FILTER_HELP =
    "  --since TIME       runs started at or after TIME (UTC): YYYY-MM-DD,\n"
    "                     YYYY-MM-DDTHH:MM[:SS] or today\n"
    "  --until TIME       runs started before TIME; a bare day includes that day\n"
    "  --verdict V        pass, finding, access-error, stopped, incomplete, or\n"
    "                     failed (finding or access-error)\n"
    "  --failed-at N      runs that failed (finding or access error) at test N\n"
    "  --ended-at N       runs whose last test was N, whatever their verdict\n"
    "                     (a pass ends at 7; --test N is its old name)\n"
    "  --run ID           this run only (its id or a unique start of it); may be\n"
    "                     given more than once\n"
    "  --label TEXT       runs of the board with this label\n"
    "  --station NAME     runs of this station\n";

// Zero is accepted, so callers that need at least 1 check for it themselves. The empty string
// needs its own test because strtol leaves end at its terminator, just as after a full number;
// "12x" stops at the x and is refused. The upper bound keeps the cast to int in range and also
// catches the value strtol returns on overflow.
int parse_positive(const std::string &option, const std::string &value) {
    char *end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 0 || n > 1000000000)
        throw UsageError(option + " wants a whole number, not \"" + value + "\"");
    return int(n);
}

namespace {

// Walks a verb's arguments: options with a value ("--since X" or
// "--since=X"), flags, and positional words.
class Arguments {
public:
    Arguments(std::string verb, std::vector<std::string> args);

    // True when the next argument is an option; *name gets it.
    bool NextOption(std::string *name);
    // The value of the option just read; UsageError when there is none.
    std::string Value();
    // The next positional word, or nullopt at the end.
    std::optional<std::string> NextWord();
    // A value still pending counts as unread input. Without that, a flag written as "--flag=x" at
    // the very end would be accepted and its value dropped without a word.
    bool AtEnd() const { return pos_ >= args_.size() && !pending_; }
    [[noreturn]] void Unknown(const std::string &option) const;
    const std::string &verb() const { return verb_; }

private:
    std::string verb_;
    std::vector<std::string> args_;
    size_t pos_ = 0;
    std::optional<std::string> pending_;  // the value of "--name=value"
    // The option last read, kept so that errors about its value can name it.
    std::string current_;
};

Arguments::Arguments(std::string verb, std::vector<std::string> args)
    : verb_(std::move(verb)), args_(std::move(args)) {}

bool Arguments::NextOption(std::string *name) {
    // A value left over from the previous option means that nobody asked for it, so that option
    // was a flag.
    if (pending_)
        throw UsageError(verb_ + ": " + current_ + " takes no value");
    // A lone "-" is a word, while anything longer that starts with a dash is an option, negative
    // numbers included.
    if (pos_ >= args_.size() || args_[pos_].size() < 2 || args_[pos_][0] != '-')
        return false;
    std::string arg = args_[pos_++];
    const size_t equals = arg.find('=');
    // Only the first equals sign splits, so "--store=host=db" gives the name "--store" and the
    // value "host=db". Single-dash options are not split.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        pending_ = arg.substr(equals + 1);
        arg.resize(equals);
    }
    current_ = arg;
    *name = arg;
    return true;
}

// An attached value wins, even an empty one as in "--label=". Otherwise the next argument is taken
// whatever it looks like, so a value may start with a dash.
std::string Arguments::Value() {
    if (pending_) {
        std::string value = *pending_;
        pending_.reset();
        return value;
    }
    if (pos_ >= args_.size())
        throw UsageError(verb_ + ": " + current_ + " needs a value");
    return args_[pos_++];
}

std::optional<std::string> Arguments::NextWord() {
    if (pos_ >= args_.size())
        return std::nullopt;
    // The same test as in NextOption: an argument refused there is accepted here, which is what
    // moves the loop in parse_verb forward.
    if (args_[pos_].size() >= 2 && args_[pos_][0] == '-')
        return std::nullopt;
    return args_[pos_++];
}

void Arguments::Unknown(const std::string &option) const {
    throw UsageError(verb_ + ": unknown option " + option + " (see " + verb_ + " --help)");
}

// Handles the options every verb shares: --records PATH or --store STORE
// (a path or the line's connection text, told apart by open_source_for_reading;
// either sets *recordsPath) and the run filter (--since, --until, --verdict,
// --failed-at, --ended-at and its deprecated name --test, --run, --label,
// --station). True when name was one of them. The ids of --run are what was
// given until resolve_runs.
bool take_common_option(Arguments &args, const std::string &name, std::string *recordsPath,
                        RunFilter *filter) {
    // Both names write the same string, so the later one on the command line wins. The other
    // single-valued options overwrite in the same way, while --run collects its values.
    if (name == "--records" || name == "--store") {
        *recordsPath = args.Value();
    } else if (name == "--since" || name == "--until") {
        const std::string value = args.Value();
        std::string *bound = name == "--since" ? &filter->since : &filter->until;
        // The flag tells the parser which end of the range is meant, since a bare day has to be
        // included whole when it is the upper bound.
        if (!parse_time_bound(value, name == "--until", bound))
            throw UsageError(name + " wants YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] or today, not \"" +
                             value + "\"");
    } else if (name == "--verdict") {
        filter->verdict = args.Value();
        if (is_verdict_filter(filter->verdict))
            return true;
        throw UsageError(std::string("--verdict wants ") + VERDICT_FILTER_WORDS + ", not \"" +
                         filter->verdict + "\"");
    } else if (name == "--failed-at" || name == "--ended-at" || name == "--test") {
        // parse_positive lets 0 through, hence the lower check here.
        const int test = parse_positive(name, args.Value());
        if (test < 1 || test > 7)
            throw UsageError(name + " wants a test number from 1 to 7");
        if (name == "--test")
            std::fprintf(stderr,
                         "quillfen-records: --test is now --ended-at (runs whose last test "
                         "was N; --failed-at N for failures)\n");
        (name == "--failed-at" ? filter->failedAt : filter->endedAt) = test;
    } else if (name == "--run") {
        filter->ids.push_back(args.Value());
    } else if (name == "--label") {
        filter->label = args.Value();
    } else if (name == "--station") {
        filter->station = args.Value();
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Returns false after printing help, and the caller should then not run the verb. Results are
// added to *out without clearing it, and a verb's own handlers run as their options are met, so
// some may have run before a later argument throws.
bool parse_verb(const VerbLine &line, const std::vector<std::string> &argv, VerbArguments *out) {
    Arguments args(line.verb, argv);
    std::string name;
    while (!args.AtEnd()) {
        if (!args.NextOption(&name)) {
            if (auto word = args.NextWord()) {
                // A negative maxWords means no limit; with 0 the first word is already an error.
                if (line.maxWords >= 0 && int(out->words.size()) >= line.maxWords)
                    throw UsageError(line.verb + ": unexpected \"" + *word + "\"");
                out->words.push_back(*word);
            }
            continue;
        }
        if (name == "--help" || name == "-h") {
            std::printf("%s%s%s", line.help,
                        line.shared == SharedOptions::StoreAndFilter ? FILTER_HELP : "",
                        line.shared != SharedOptions::None ? RECORDS_HELP : "");
            return false;
        }
        // The verb's own options come first, so a verb can give a shared name its own meaning. A
        // flag's handler gets an empty string.
        auto own = std::find_if(line.options.begin(), line.options.end(),
                                [&](const VerbOption &o) { return o.name == name; });
        if (own != line.options.end()) {
            own->take(own->takesValue ? args.Value() : std::string());
            continue;
        }
        // The level of sharing is tested before take_common_option is called, so a filter option
        // given to a verb that shares only the store is reported as unknown and leaves the filter
        // untouched.
        const bool store = name == "--records" || name == "--store";
        if (line.shared == SharedOptions::None ||
            (line.shared == SharedOptions::StoreOnly && !store) ||
            !take_common_option(args, name, &out->recordsPath, &out->filter))
            args.Unknown(name);
    }
    return true;
}

// The station's configuration is read only when no store was named, so an explicit one does not
// depend on it.
std::string store_to_read(const std::string &given) {
    return given.empty() ? read_station_config().recordsPath : given;
}

// Replaces each id in place, because the start of an id can only be completed against an open
// store. Call it after parse_verb and before the filter's ids are matched; without --run it does
// nothing.
void resolve_runs(SqlSource &db, RunFilter *filter) {
    for (std::string &id : filter->ids)
        id = resolve_run_id(db, id);
}

}  // namespace quillfen::records::tool
