// The records tool's command line: each verb's options, one clear line for
// anything wrong (UsageError, exit status 2).
#pragma once

#include "records/queries.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::records::tool {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces each --run id of filter by the full id of the one run it starts;
// throws std::runtime_error when a run is not found or not unique.
void resolve_runs(SqlSource &db, RunFilter *filter);

int parse_positive(const std::string &option, const std::string &value);

// The store a verb reads: the one --records or --store gave, else the
// station's own (its configuration's records path).
std::string store_to_read(const std::string &given);

// One of a verb's own options: its name, whether a value follows it, and
// what to do with that value ("" for a flag).
struct VerbOption {
    std::string name;
    bool takesValue;
    std::function<void(const std::string &value)> take;
};

// Which of the options every verb shares a verb takes.
enum class SharedOptions {
    StoreAndFilter,  // --records/--store and the run filter
    StoreOnly,       // --records/--store
    None,
};

// A verb's command line: its help text, the shared options it takes, its
// own options, and how many positional words it takes (-1: any number, the
// verb checks them).
struct VerbLine {
    std::string verb;
    const char *help;
    SharedOptions shared;
    std::vector<VerbOption> options;
    int maxWords = 0;
};

// What parse_verb found besides the verb's own options.
struct VerbArguments {
    std::string recordsPath;  // --records or --store; "" for the default store
    RunFilter filter;
    std::vector<std::string> words;
};

// Walks a verb's arguments once: --help (prints the verb's help with that of
// the shared options it takes and returns false), the shared options, the
// verb's own options and positional words. Anything else is a UsageError of
// one line. Options and words may come in any order.
bool parse_verb(const VerbLine &line, const std::vector<std::string> &args, VerbArguments *out);

// The help text of the shared options.
extern const char *const FILTER_HELP;
extern const char *const RECORDS_HELP;

}  // namespace quillfen::records::tool
