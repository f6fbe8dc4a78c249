// The one judgement of how a run ended, for every front end and record: the
// exit status of quillfen-run, the JUnit element of each test, the verdict
// name kept in the records and the category the statistics count a run in.
//
// A run judged the board when it passed or a test found the board bad (a
// test that wrote repair advice, test 1 included). A run that ended on an
// access error, was stopped or never ended judged nothing: it is counted,
// apart, and never weighs in a yield.
#pragma once

#include "sequence/run_observer.h"

#include <optional>
#include <string>
#include <vector>

namespace quillfen {

// quillfen-run's exit statuses.
enum RunExit : int {
    EXIT_MAY_SHIP = 0,   // every run passed
    EXIT_FINDING = 1,    // a test found the board bad
    EXIT_NO_BOARD = 2,   // not judged: no usable bridge on the bus, an access
                         // error, or another station runs
    EXIT_STOPPED = 3,    // Ctrl-C or SIGTERM
    EXIT_BAD_USAGE = 4,  // bad arguments, or --require-records with an unusable store
};

// What the statistics count a run as.
enum class RunCategory {
    Passed,      // judged: the board may ship
    Failed,      // judged: a test found the board bad
    Error,       // not judged: the link or the controller failed, or an unforeseen error
    Stopped,     // not judged: Force stop, Ctrl-C, the window closing
    Incomplete,  // not judged: the run has not ended, or its process died
};

// The records' name of a run that has not ended.
constexpr const char *VERDICT_INCOMPLETE = "incomplete";

// Stable lower-case names kept in records and exports: "pass", "finding",
// "access-error", "stopped"; and back (nothing for "incomplete" or a name
// this build does not know).
const char *verdict_name(RunVerdict verdict);
std::optional<RunVerdict> verdict_from_name(const std::string &name);

// Test outcomes by name ("pass", "finding", "access-error", "stopped",
// "not-run") and back.
const char *outcome_name(TestOutcome outcome);
std::optional<TestOutcome> outcome_from_name(const std::string &name);

RunCategory run_category(RunVerdict verdict);
// A recorded run's category by its verdict name; "incomplete" and unknown
// names are Incomplete.
RunCategory run_category(const std::string &verdictName);
bool is_judged(RunCategory category);
// "passed", "failed", "errors", "stopped", "incomplete": headings of counts.
const char *category_name(RunCategory category);
// The recorded verdict names a category holds, for queries over the records.
std::vector<std::string> verdict_names_of(RunCategory category);
// The recorded verdict names of judged runs ("pass", "finding").
std::vector<std::string> judged_verdict_names();

// The exit status of one run that ended with verdict.
int exit_status(RunVerdict verdict);

// How a board test shows in JUnit XML: a pass is a bare test case.
enum class JunitElement { None, Failure, Error, Skipped };
JunitElement junit_element(TestOutcome outcome);
// "failure", "error", "skipped"; "" for None.
const char *junit_element_name(JunitElement element);

}  // namespace quillfen
