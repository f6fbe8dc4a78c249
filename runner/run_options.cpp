/*
 * Turns the command line into a filled RunOptions and judges the output paths before a run spends
 * time on the board. Parsing is one pass over the arguments, followed by checks on combinations,
 * and it ends at the first problem with its message. The path check is separate: it takes one path
 * at a time and looks at the file system without creating or opening anything. Both report by
 * string, where an empty one means no problem, so callers must test for emptiness.
 */
#include "runner/run_options.h"

#include "records/output_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quillfen {

const char RUN_USAGE[] =
    "usage: quillfen-run [OPTIONS]\n"
    "Runs the station's seven tests on the connected board without a window and\n"
    "prints the report as the operator would read it.\n"
    "\n"
    "  --json FILE           write the runs' results as JSON (- for standard\n"
    "                        output)\n"
    "  --junit FILE          write the runs' results as JUnit XML (- for standard\n"
    "                        output)\n"
    "  --records PATH        keep run records in this store (default: the\n"
    "                        station's)\n"
    "  --no-records          keep no run records\n"
    "  --require-records     exit 4 when the records store cannot be used\n"
    "  --label TEXT          the board's label (barcode) for the record: UTF-8\n"
    "                        without control characters\n"
    "  --repeat N            N runs in a row (burn-in), then a summary of all\n"
    "  --stop-on-fail        with --repeat: stop at the first run that does not\n"
    "                        pass\n"
    "  --touch-timeout SECS  end the touch test as a finding when its coverage has\n"
    "                        not grown for SECS seconds (default: wait for the\n"
    "                        finger)\n"
    "  --quiet               print nothing but errors; the exit status tells\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status:\n"
    "  0  the board may ship (every run passed)\n"
    "  1  a test found the board bad (it wrote repair advice; test 1 included)\n"
    "  2  not judged: no usable bridge on the bus, an access error (the line on\n"
    "     stderr says what was being done), or another station is running\n"
    "  3  stopped (Ctrl-C or SIGTERM act as Force stop)\n"
    "  4  bad arguments, --require-records with a store that cannot be used, or a\n"
    "     --json or --junit file that cannot be written (after runs that passed)\n";

namespace {

// Accepts text only when strtol consumes all of it: "12" gives 12, while "12x" leaves end at the x
// and is refused. On refusal *value keeps what it had, so an option's default survives.
bool parse_count(const char *text, long low, long *value) {
    // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // end == text catches text without digits, the empty string included, which the terminator
    // test alone would let through as 0.
    if (errno != 0 || end == text || *end != '\0' || n < low)
        return false;
    *value = n;
    return true;
}

}  // namespace

// On an error, options keeps whatever the earlier arguments set, so it is only meaningful after an
// empty return. A repeated option overwrites its earlier value.
std::string parse_run_options(int argc, const char *const *argv, RunOptions &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as the value and moves i onto it, so the loop's own ++i
        // then steps past it. Whatever follows is taken, even text that begins with dashes.
        auto value = [&](const char **out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        const char *text = nullptr;
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so a bad argument later in the line still returns an
            // error instead of the help action.
            options.action = RunOptions::Action::Help;
        } else if (arg == "--json" || arg == "--junit" || arg == "--records" || arg == "--label") {
            if (!value(&text))
                return arg + " needs a value";
            std::string &target = arg == "--json"      ? options.jsonPath
                                  : arg == "--junit"   ? options.junitPath
                                  : arg == "--records" ? options.recordsPath
                                                       : options.label;
            target = text;
            // In RunOptions an empty path stands for no file or the default store, so an explicit
            // empty value would silently mean the option was not given. An empty label is left to
            // label_problem.
            if (target.empty() && arg != "--label")
                return arg + " needs a non-empty value";
            if (arg == "--label")
                if (const std::string why = records::label_problem(target); !why.empty())
                    return "--label: " + why;
        } else if (arg == "--no-records") {
            options.noRecords = true;
        } else if (arg == "--require-records") {
            options.requireRecords = true;
        } else if (arg == "--repeat") {
            // The short circuit matters: text is still null when no value follows, and parse_count
            // needs a real string.
            if (!value(&text) || !parse_count(text, 1, &options.repeat))
                return "--repeat needs a whole number of runs, 1 or more";
        } else if (arg == "--stop-on-fail") {
            options.stopOnFail = true;
        } else if (arg == "--touch-timeout") {
            if (!value(&text) || !parse_count(text, 1, &options.touchTimeoutSeconds))
                return "--touch-timeout needs a whole number of seconds, 1 or more";
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else {
            return "unknown argument: " + arg;
        }
    }
    // Combinations are checked after the loop so that the order of the options makes no
    // difference.
    if (options.noRecords && !options.recordsPath.empty())
        return "--records and --no-records exclude each other";
    if (options.noRecords && options.requireRecords)
        return "--require-records and --no-records exclude each other";
    // Two documents on one stream would leave neither readable as JSON or XML.
    if (options.jsonPath == "-" && options.junitPath == "-")
        return "only one of --json and --junit can write to standard output";
    return "";
}

std::string output_file_problem(const std::string &path) {
    if (path.empty() || path == "-")
        return "";
    std::error_code error;
    // The error_code overload keeps a path that cannot be examined from throwing; it counts as no
    // directory here and the folder checks below decide.
    if (std::filesystem::is_directory(path, error))
        return std::strerror(EISDIR);
    // A bare name such as "out.json" has no parent part, so the current directory is checked in
    // its place.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    if (access(folder.c_str(), F_OK) != 0)
        return std::strerror(errno);
    // This precedes the permission check so that "notes.txt/out.json", with notes.txt a plain
    // file, is reported as not a directory and not as a permission problem.
    if (!std::filesystem::is_directory(folder, error))
        return std::strerror(ENOTDIR);
    // Creating a file in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return "";
}

}  // namespace quillfen
