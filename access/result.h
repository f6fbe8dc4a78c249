// Result codes of the controller access layer. Every operation returns one of
// these: RESULT_OK for success, a positive code otherwise. The enum converts
// to int, so callers that keep a code in an int (the board tests, the run
// records) compare and store it unchanged.
#pragma once

#include <iosfwd>

namespace quillfen {

enum ResultCode : int {
    RESULT_OK = 0,                   // success
    RESULT_INVALID_PARAM = 1,        // libusb -2; a diagnostic mode that is not known
    RESULT_IO = 2,                   // libusb I/O-type errors; short transfers; bad bridge status; zero checksum
    // Not only memory: libusb -11 and a failed allocation, but also a null
    // buffer or record handed in, and no room: a message, report-id table or
    // frame larger than what is there to take it.
    RESULT_NO_MEMORY = 3,
    RESULT_TIMEOUT = 4,              // libusb -7; self-test not seen in 10 s or status 0xFC; page not ready
    RESULT_NO_DEVICE = 5,            // libusb -4; no bridge; bridge not openable; link not open
    RESULT_ACCESS = 6,               // libusb -3
    RESULT_NOT_SUPPORTED = 7,        // libusb -12; self-test status 0xFD
    RESULT_INTERRUPTED = 8,          // libusb -10
    RESULT_OBJECT_NOT_FOUND = 9,     // an object the operation needs is missing or unusable
    RESULT_NO_MESSAGE = 10,          // report id 0xFF while draining messages
    RESULT_SELFTEST_AVDD = 12,       // self-test status 0x01: analog power not present
    RESULT_SELFTEST_PIN_FAULT = 13,  // self-test status 0x11 or 0x12
    RESULT_SELFTEST_AND_GATE = 14,   // self-test status 0x13
    RESULT_SELFTEST_SIGNAL_LIMIT = 15,  // self-test status 0x17
    RESULT_SELFTEST_GAIN = 16,       // self-test status 0x20
    RESULT_CHECKSUM = 17,            // information-block checksum mismatch
    RESULT_UNEXPECTED_DATA = 25,     // a page header that does not match; an unlisted self-test status
    RESULT_NOT_SELFTEST_MESSAGE = 32,  // a message from another object than the self-test
};

// A short English name for a code ("time-out"); "unknown code" for others.
// Takes an int: a board test's result is kept as one.
const char *result_name(int code);

// Writes the code as its enumerator and number, "RESULT_NO_DEVICE (5)", or
// "ResultCode 11" for a number no enumerator has. GoogleTest finds it by its
// name, so a failed comparison of codes names them.
void PrintTo(ResultCode code, std::ostream *out);

}  // namespace quillfen
