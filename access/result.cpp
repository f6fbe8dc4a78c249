#include "access/result.h"

namespace quillfen {

const char *result_name(int code) {
    switch (code) {
    case RESULT_OK: return "success";
    case RESULT_INVALID_PARAM: return "invalid parameter";
    case RESULT_IO: return "input/output error";
    case RESULT_NO_MEMORY: return "out of memory or no room";
    case RESULT_TIMEOUT: return "time-out";
    case RESULT_NO_DEVICE: return "no device";
    case RESULT_ACCESS: return "access denied";
    case RESULT_NOT_SUPPORTED: return "not supported";
    case RESULT_INTERRUPTED: return "interrupted";
    case RESULT_OBJECT_NOT_FOUND: return "object not found";
    case RESULT_NO_MESSAGE: return "no message";
    case RESULT_SELFTEST_AVDD: return "self-test: analog power (AVdd) not present";
    case RESULT_SELFTEST_PIN_FAULT: return "self-test: pin fault";
    case RESULT_SELFTEST_AND_GATE: return "self-test: AND-gate fault";
    case RESULT_SELFTEST_SIGNAL_LIMIT: return "self-test: signal-limit fault";
    case RESULT_SELFTEST_GAIN: return "self-test: gain error";
    case RESULT_CHECKSUM: return "information-block checksum mismatch";
    case RESULT_UNEXPECTED_DATA: return "unexpected data";
    case RESULT_NOT_SELFTEST_MESSAGE: return "not a self-test message";
    }
    return "unknown code";
}

}  // namespace quillfen
