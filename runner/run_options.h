// quillfen-run's command line.
#pragma once

#include "sequence/run_outcome.h"  // the exit statuses, also listed in the usage text

#include <optional>
#include <string>

namespace quillfen {

extern const char RUN_USAGE[];

struct RunOptions {
    enum class Action { Run, Help };
    Action action = Action::Run;
    std::string jsonPath;   // "" none, "-" standard output
    std::string junitPath;
    std::string recordsPath;  // "" the default store
    bool noRecords = false;
    bool requireRecords = false;
    std::string label;
    long repeat = 1;
    bool stopOnFail = false;
    long touchTimeoutSeconds = 0;  // 0: wait for the finger without limit
    bool quiet = false;
};

// Parses argv[1..argc-1]: "" with `options` filled, or a one-line error. A
// label must be printable UTF-8 (records::label_problem).
std::string parse_run_options(int argc, const char *const *argv, RunOptions &options);

// Why a --json or --junit file cannot be written ("No such file or
// directory", "Is a directory", ...), judged by its folder before any run;
// "" when it can, or for "" and "-" (standard output).
std::string output_file_problem(const std::string &path);

}  // namespace quillfen
