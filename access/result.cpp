/*
 * Turns result codes into text from one table, which serves both a short description for people
 * and the enumerator name used when a code is printed. Either lookup accepts numbers the table
 * does not list and falls back to a generic wording.
 */
#include "access/result.h"

#include <ostream>

namespace quillfen {
namespace {

struct CodeNames {
    ResultCode code;
    const char *enumerator;
    const char *text;
};

// Rows are found by their code, not by position, so their order is free and gaps in the numbering,
// such as 11, need no filler. A new enumerator needs a row here, or it is reported as unknown.
constexpr CodeNames CODE_NAMES[] = {
    {RESULT_OK, "RESULT_OK", "success"},
    {RESULT_INVALID_PARAM, "RESULT_INVALID_PARAM", "invalid parameter"},
    {RESULT_IO, "RESULT_IO", "input/output error"},
    {RESULT_NO_MEMORY, "RESULT_NO_MEMORY", "out of memory or no room"},
    {RESULT_TIMEOUT, "RESULT_TIMEOUT", "time-out"},
    {RESULT_NO_DEVICE, "RESULT_NO_DEVICE", "no device"},
    {RESULT_ACCESS, "RESULT_ACCESS", "access denied"},
    {RESULT_NOT_SUPPORTED, "RESULT_NOT_SUPPORTED", "not supported"},
    {RESULT_INTERRUPTED, "RESULT_INTERRUPTED", "interrupted"},
    {RESULT_OBJECT_NOT_FOUND, "RESULT_OBJECT_NOT_FOUND", "object not found"},
    {RESULT_NO_MESSAGE, "RESULT_NO_MESSAGE", "no message"},
    {RESULT_SELFTEST_AVDD, "RESULT_SELFTEST_AVDD", "self-test: analog power (AVdd) not present"},
    {RESULT_SELFTEST_PIN_FAULT, "RESULT_SELFTEST_PIN_FAULT", "self-test: pin fault"},
    {RESULT_SELFTEST_AND_GATE, "RESULT_SELFTEST_AND_GATE", "self-test: AND-gate fault"},
    {RESULT_SELFTEST_SIGNAL_LIMIT, "RESULT_SELFTEST_SIGNAL_LIMIT", "self-test: signal-limit fault"},
    {RESULT_SELFTEST_GAIN, "RESULT_SELFTEST_GAIN", "self-test: gain error"},
    {RESULT_CHECKSUM, "RESULT_CHECKSUM", "information-block checksum mismatch"},
    {RESULT_UNEXPECTED_DATA, "RESULT_UNEXPECTED_DATA", "unexpected data"},
    {RESULT_NOT_SELFTEST_MESSAGE, "RESULT_NOT_SELFTEST_MESSAGE", "not a self-test message"},
};

// Returns null for a number without a row, which both callers must check. The pointer leads into
// the constant table, so it and its strings stay valid for the whole run.
const CodeNames *find_names(int code) {
    for (const CodeNames &names : CODE_NAMES)
        if (names.code == code)
            return &names;
    return nullptr;
}

}  // namespace

const char *result_name(int code) {
    const CodeNames *names = find_names(code);
    return names != nullptr ? names->text : "unknown code";
}

void PrintTo(ResultCode code, std::ostream *out) {
    const CodeNames *names = find_names(code);
    if (names != nullptr)
        *out << names->enumerator << " (" << int(code) << ")";
    else
        *out << "ResultCode " << int(code);
}

}  // namespace quillfen
