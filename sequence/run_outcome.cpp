/*
 * Converts run verdicts and test outcomes to names and back, and sorts verdicts into the
 * categories that counts, queries and exit statuses share. The name switches are the single source
 * of spelling: the reverse lookups and the name lists loop over the tables below and call them.
 * Exit statuses and judged names are derived through run_category, so changing that mapping
 * changes them as well. It holds no mutable state, so calls need no order or lock.
 */
#include "sequence/run_outcome.h"

namespace quillfen {
namespace {

// A new verdict must be added here as well as to the switches: left out, its name would not be
// found again and its recorded runs would count as Incomplete.
constexpr RunVerdict VERDICTS[] = {RunVerdict::Pass, RunVerdict::Finding, RunVerdict::AccessError,
                                   RunVerdict::Stopped};
constexpr TestOutcome OUTCOMES[] = {TestOutcome::Pass, TestOutcome::Finding,
                                    TestOutcome::AccessError, TestOutcome::Stopped,
                                    TestOutcome::NotRun};
constexpr RunCategory CATEGORIES[] = {RunCategory::Passed, RunCategory::Failed, RunCategory::Error,
                                      RunCategory::Stopped, RunCategory::Incomplete};

}  // namespace

const char *verdict_name(RunVerdict verdict) {
    switch (verdict) {
    case RunVerdict::Pass: return "pass";
    case RunVerdict::Finding: return "finding";
    case RunVerdict::AccessError: return "access-error";
    case RunVerdict::Stopped: return "stopped";
    }
    return "stopped";
}

// The match is exact and case-sensitive: "finding" gives Finding, while "Finding", an empty string
// and "incomplete" give nothing.
std::optional<RunVerdict> verdict_from_name(const std::string &name) {
    for (RunVerdict verdict : VERDICTS)
        if (name == verdict_name(verdict))
            return verdict;
    return std::nullopt;
}

const char *outcome_name(TestOutcome outcome) {
    switch (outcome) {
    case TestOutcome::Pass: return "pass";
    case TestOutcome::Finding: return "finding";
    case TestOutcome::AccessError: return "access-error";
    case TestOutcome::Stopped: return "stopped";
    case TestOutcome::NotRun: return "not-run";
    }
    return "not-run";
}

std::optional<TestOutcome> outcome_from_name(const std::string &name) {
    for (TestOutcome outcome : OUTCOMES)
        if (name == outcome_name(outcome))
            return outcome;
    return std::nullopt;
}

RunCategory run_category(RunVerdict verdict) {
    switch (verdict) {
    case RunVerdict::Pass: return RunCategory::Passed;
    case RunVerdict::Finding: return RunCategory::Failed;
    case RunVerdict::AccessError: return RunCategory::Error;
    case RunVerdict::Stopped: return RunCategory::Stopped;
    }
    return RunCategory::Incomplete;
}

// "access-error" becomes AccessError and then Error; a name without a verdict becomes Incomplete
// instead of failing.
RunCategory run_category(const std::string &verdictName) {
    const std::optional<RunVerdict> verdict = verdict_from_name(verdictName);
    return verdict ? run_category(*verdict) : RunCategory::Incomplete;
}

bool is_judged(RunCategory category) {
    return category == RunCategory::Passed || category == RunCategory::Failed;
}

const char *category_name(RunCategory category) {
    switch (category) {
    case RunCategory::Passed: return "passed";
    case RunCategory::Failed: return "failed";
    case RunCategory::Error: return "errors";
    case RunCategory::Stopped: return "stopped";
    case RunCategory::Incomplete: return "incomplete";
    }
    return "incomplete";
}

std::vector<std::string> verdict_names_of(RunCategory category) {
    std::vector<std::string> names;
    for (RunVerdict verdict : VERDICTS)
        if (run_category(verdict) == category)
            names.push_back(verdict_name(verdict));
    // No verdict maps to Incomplete, so the loop finds nothing and this name is the whole list.
    // Unknown names also count as Incomplete but cannot be listed here.
    if (category == RunCategory::Incomplete)
        names.push_back(VERDICT_INCOMPLETE);
    return names;
}

// Table order decides the result: Passed gives "pass", then Failed gives "finding"; the other
// categories are passed over.
std::vector<std::string> judged_verdict_names() {
    std::vector<std::string> names;
    for (RunCategory category : CATEGORIES)
        if (is_judged(category))
            for (std::string &name : verdict_names_of(category))
                names.push_back(std::move(name));
    return names;
}

// For example, AccessError becomes Error and gives 2.
int exit_status(RunVerdict verdict) {
    switch (run_category(verdict)) {
    case RunCategory::Passed: return EXIT_MAY_SHIP;
    case RunCategory::Failed: return EXIT_FINDING;
    case RunCategory::Error: return EXIT_NO_BOARD;
    case RunCategory::Stopped:
    case RunCategory::Incomplete: return EXIT_STOPPED;
    }
    return EXIT_STOPPED;
}

// After a finding in test 3, tests 4 to 7 are NotRun and so show as skipped, not as failures.
JunitElement junit_element(TestOutcome outcome) {
    switch (outcome) {
    case TestOutcome::Pass: return JunitElement::None;
    case TestOutcome::Finding: return JunitElement::Failure;
    case TestOutcome::AccessError: return JunitElement::Error;
    case TestOutcome::Stopped:
    case TestOutcome::NotRun: return JunitElement::Skipped;
    }
    return JunitElement::Skipped;
}

const char *junit_element_name(JunitElement element) {
    switch (element) {
    case JunitElement::None: return "";
    case JunitElement::Failure: return "failure";
    case JunitElement::Error: return "error";
    case JunitElement::Skipped: return "skipped";
    }
    return "";
}

}  // namespace quillfen
