// Tests 4 and 5: the controller's own supply and pin self-tests, decoded from
// the self-test message the controller leaves behind.
#include "sequence/sequence.h"

#include "access/bridge.h"
#include "access/objects.h"
#include "sequence/checks/repair_advice.h"

#include <cstdio>

namespace quillfen {
namespace {

constexpr uint8_t SELFTEST_POWER = 0x01;
constexpr uint8_t SELFTEST_PINS = 0x12;

// Message byte 2 of a located pin fault, and the short kinds reported for it.
constexpr uint8_t FAULT_TO_GROUND = 2;
constexpr uint8_t FAULT_BETWEEN_SIGNALS = 3;
constexpr uint8_t SHORT_TO_GROUND = 1;
constexpr uint8_t SHORT_BETWEEN_SIGNALS = 2;
// The short's kind and lines when the message gives none: no kind (1, 2)
// and no line (0..254, sent as line + 1) has this number.
constexpr uint8_t NOT_LOCATED = 255;

// "X: 05" or "Y: 17": a line number as the location shows it.
std::string line_part(const char *format, int line) {
    char text[16];
    std::snprintf(text, sizeof text, format, line);
    return text;
}

// Where to look for a located short; empty when its kind is unknown.
std::string short_advice(uint8_t shortKind, const std::string &location) {
    const char *format = nullptr;
    if (shortKind == SHORT_TO_GROUND)
        format = "请检查 %s 提示的短路点，请顺着H1或者H2查找【对地短路】";
    else if (shortKind == SHORT_BETWEEN_SIGNALS)
        format = "请检查 %s 提示的短路点，请顺着H1或者H2查找【信号间短路】";
    if (format == nullptr)
        return "";
    const int length = std::snprintf(nullptr, 0, format, location.c_str());
    std::string line(size_t(length) + 1, '\0');
    std::snprintf(&line[0], line.size(), format, location.c_str());
    line.resize(size_t(length));
    return line;
}

}  // namespace

ResultCode TestSequence::RunSelfTestReport(uint8_t code, std::string *location,
                                           uint8_t *shortKind, uint8_t *shortX, uint8_t *shortY) {
    *shortKind = *shortX = *shortY = NOT_LOCATED;
    TouchDevice *device = station_.Device();
    touch_run_selftest(device, code, clock_.now);
    location->clear();

    const uint8_t *message = device->last_selftest_message;
    if (!is_selftest_report_id(device, message[0]))
        return RESULT_NOT_SELFTEST_MESSAGE;
    const ResultCode result = selftest_result_code(message[1]);
    Measure("selftest.status", message[1]);
    if (message[1] != SELFTEST_STATUS_PIN_FAULT_LOCATED)
        return result;

    std::string prefix;
    if (message[2] == FAULT_TO_GROUND) {
        prefix = "GND 短路点在 ";
        *shortKind = SHORT_TO_GROUND;
    } else if (message[2] == FAULT_BETWEEN_SIGNALS) {
        prefix = "SIGNAL 短路点在 ";
        *shortKind = SHORT_BETWEEN_SIGNALS;
    }
    std::string xPart, yPart;
    if (!prefix.empty() && message[3] != 0) {
        *shortX = uint8_t(message[3] - 1);
        xPart = line_part("X: %02d", *shortX);
    }
    if (!prefix.empty() && message[4] != 0) {
        *shortY = uint8_t(message[4] - 1);
        yPart = line_part("Y: %02d", *shortY);
    }
    *location = prefix + xPart + yPart;
    if (*shortKind != NOT_LOCATED)
        Measure("short.kind", *shortKind);
    if (*shortX != NOT_LOCATED)
        Measure("short.x", *shortX);
    if (*shortY != NOT_LOCATED)
        Measure("short.y", *shortY);
    return result;
}

// A self-test that fails because the bridge has left the bus says nothing
// about the board's power or solder joints: an access error without advice,
// so a good board is not sent to rework.
bool TestSequence::BoardIsGone() const {
    return bridge_is_gone(station_.Device());
}

namespace {

CheckResult bridge_left(uint8_t selftest, const TouchDevice *device) {
    char doing[32];
    std::snprintf(doing, sizeof doing, "running self-test 0x%02X", selftest);
    return CheckResult::AccessError(RESULT_NO_DEVICE,
                                    access_failure(doing, RESULT_NO_DEVICE, device));
}

}  // namespace

CheckResult TestSequence::TestPower() {
    std::string location;
    uint8_t kind, x, y;
    const ResultCode result = RunSelfTestReport(SELFTEST_POWER, &location, &kind, &x, &y);
    if (result == RESULT_OK)
        return CheckResult::Passed();
    if (BoardIsGone())
        return bridge_left(SELFTEST_POWER, station_.Device());
    return CheckResult::Finding(controller_chip_advice({ADVICE_SUPPLIES}), result);
}

CheckResult TestSequence::TestShortCircuit() {
    std::string location;
    uint8_t kind, x, y;
    const ResultCode result = RunSelfTestReport(SELFTEST_PINS, &location, &kind, &x, &y);
    if (result == RESULT_OK)
        return CheckResult::Passed();
    if (BoardIsGone())
        return bridge_left(SELFTEST_PINS, station_.Device());
    // An unlocated fault leaves the first advice line empty.
    return CheckResult::Finding(controller_chip_advice({short_advice(kind, location)}), result);
}

}  // namespace quillfen
