/*
 * Builds the failed outcomes of a test and words what went wrong, with advice carried by findings
 * and a context by access errors.
 */
#include "sequence/check_result.h"

#include "access/bridge.h"

namespace quillfen {

CheckResult CheckResult::Finding(std::vector<std::string> advice, ResultCode code) {
    CheckResult result;
    result.outcome = TestOutcome::Finding;
    result.code = code;
    result.advice = std::move(advice);
    return result;
}

CheckResult CheckResult::AccessError(ResultCode code, std::string context) {
    CheckResult result;
    result.outcome = TestOutcome::AccessError;
    result.code = code;
    result.context = std::move(context);
    return result;
}

std::string access_failure(const std::string &doing, ResultCode code, const TouchDevice *device) {
    std::string problem;
    // A missing bridge is asked about first, so it outranks the code. A timeout code alone is not
    // enough for the milliseconds wording: the link must also have timed out, otherwise the code's
    // name is used.
    if (bridge_is_gone(device))
        problem = "bridge left the bus";
    else if (code == RESULT_TIMEOUT && bridge_timed_out(device))
        problem = "no answer within " + std::to_string(BRIDGE_TIMEOUT_MS) + " ms";
    else
        problem = result_name(code);
    return doing + ": " + problem;
}

std::string unforeseen_error(const char *what) {
    return std::string("unforeseen error: ") +
           (what != nullptr && *what != '\0' ? what : "of no known kind");
}

}  // namespace quillfen
