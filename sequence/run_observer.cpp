/*
 * Each function maps an enumerator to a fixed string literal that callers need not free, and a
 * value outside the enumeration falls past the switch to "not-run" or "stopped", so it never reads
 * as a pass.
 */
#include "sequence/run_observer.h"

namespace quillfen {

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

const char *verdict_name(RunVerdict verdict) {
    switch (verdict) {
    case RunVerdict::Pass: return "pass";
    case RunVerdict::Finding: return "finding";
    case RunVerdict::AccessError: return "access-error";
    case RunVerdict::Stopped: return "stopped";
    }
    return "stopped";
}

}  // namespace quillfen
