// How one board test ended, as the test itself judged it: it passed, it found
// the board bad (and says what to repair), or it could not judge the board
// because the link or the controller failed (and says what it was doing).
// The sequence writes the advice, the fail line and the records from this;
// it never guesses a test's outcome from what the test wrote.
#pragma once

#include "access/device.h"
#include "access/result.h"
#include "sequence/run_observer.h"

#include <string>
#include <vector>

namespace quillfen {

struct CheckResult {
    // Pass, Finding or AccessError (Stopped and NotRun are the sequence's).
    TestOutcome outcome = TestOutcome::Pass;
    // The access layer's code behind the outcome: the failure of an access
    // error, or the controller's own answer that is the finding (test 1's
    // connect, the self-test's code, test 7's RESULT_TIMEOUT when its touch
    // time-out ends it). RESULT_OK when the finding lies in the values read.
    ResultCode code = RESULT_OK;
    int rangeFlags = 0;               // test 6: 1 above, 2 below the raw-data range, 3 both
    bool mismatch = false;            // tests 2 and 3: the identity or the read-back differs
    std::vector<std::string> advice;  // a finding's numbered advice lines
    // What was being done when the test failed and what went wrong, e.g.
    // "reading diagnostic page 3 of the reference frame: no answer within
    // 2000 ms"; empty when the advice says it all.
    std::string context;

    static CheckResult Passed() { return {}; }
    static CheckResult Finding(std::vector<std::string> advice, ResultCode code = RESULT_OK);
    static CheckResult AccessError(ResultCode code, std::string context);
    bool passed() const { return outcome == TestOutcome::Pass; }
};

// "<doing>: <what went wrong>", where what went wrong is "bridge left the
// bus" when a transfer found the bridge gone, "no answer within 2000 ms" when
// the link's latest transfer timed out, else the code's name. Call it before
// anything else is sent on the link.
std::string access_failure(const std::string &doing, ResultCode code, const TouchDevice *device);

// The context of an exception no test expected: "unforeseen error: <what>".
std::string unforeseen_error(const char *what);

}  // namespace quillfen
