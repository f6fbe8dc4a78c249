// The records tool's command line: each verb's options, one clear line for
// anything wrong (UsageError, exit status 2).
#pragma once

#include "records/queries.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::records::tool {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    bool AtEnd() const { return pos_ >= args_.size() && !pending_; }
    [[noreturn]] void Unknown(const std::string &option) const;
    const std::string &verb() const { return verb_; }

private:
    std::string verb_;
    std::vector<std::string> args_;
    size_t pos_ = 0;
    std::optional<std::string> pending_;  // the value of "--name=value"
    std::string current_;
};

// Handles the options every verb shares: --records PATH or --store STORE
// (a path or the line's connection text, told apart by open_source_for_reading;
// either sets *recordsPath) and the run filter (--since, --until, --verdict,
// --failed-at, --ended-at and its deprecated name --test, --run, --label,
// --station). True when name was one of them. The ids of --run are what was
// given until resolve_runs.
bool take_common_option(Arguments &args, const std::string &name, std::string *recordsPath,
                        RunFilter *filter);

// Replaces each --run id of filter by the full id of the one run it starts;
// throws std::runtime_error when a run is not found or not unique.
void resolve_runs(SqlSource &db, RunFilter *filter);

int parse_positive(const std::string &option, const std::string &value);

// The help text of the shared options.
extern const char *const FILTER_HELP;
extern const char *const RECORDS_HELP;

}  // namespace quillfen::records::tool
