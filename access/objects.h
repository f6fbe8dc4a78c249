// Object-level operations above the register access: the user-data object
// (38), the touch-screen configuration (9), the message processor (5) with its
// message count (44), and the controller's built-in self-test (25).
//
// Every operation returns a result code (result.h). The byte interpretation of
// messages is kept in pure functions (message_slot, message_is_empty,
// selftest_message_outcome, selftest_status_code, selftest_result_code) so it
// can be exercised without a bridge.
#pragma once

#include "access/device.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillfen {

// Object types this layer uses.
constexpr uint8_t OBJECT_MESSAGE_PROCESSOR = 5;
constexpr uint8_t OBJECT_TOUCHSCREEN = 9;
constexpr uint8_t OBJECT_SELFTEST = 25;
constexpr uint8_t OBJECT_USER_DATA = 38;
constexpr uint8_t OBJECT_MESSAGE_COUNT = 44;

// A message processor's report id when nothing is pending.
constexpr uint8_t REPORT_ID_NONE = 0xFF;
// Room for one message while draining and while awaiting a self-test result.
constexpr size_t FLUSH_MESSAGE_BYTES = 20;
constexpr size_t SELFTEST_WAIT_MESSAGE_BYTES = SELFTEST_MESSAGE_BYTES;
// Seconds without a self-test message after which the wait gives up.
constexpr long SELFTEST_WAIT_SECONDS = 10;

// Self-test status bytes (message byte 1).
constexpr uint8_t SELFTEST_STATUS_PASS = 0xFE;
constexpr uint8_t SELFTEST_STATUS_AVDD = 0x01;
constexpr uint8_t SELFTEST_STATUS_PIN_FAULT = 0x11;
constexpr uint8_t SELFTEST_STATUS_PIN_FAULT_LOCATED = 0x12;
constexpr uint8_t SELFTEST_STATUS_AND_GATE = 0x13;
constexpr uint8_t SELFTEST_STATUS_SIGNAL_LIMIT = 0x17;
constexpr uint8_t SELFTEST_STATUS_GAIN = 0x20;
constexpr uint8_t SELFTEST_STATUS_TIMEOUT = 0xFC;
constexpr uint8_t SELFTEST_STATUS_INVALID_COMMAND = 0xFD;

// The touch-screen settings written to the start of object 9 instance 0.
constexpr size_t TOUCHSCREEN_CONFIG_BYTES = 36;
struct TouchscreenConfig {
    uint8_t bytes[TOUCHSCREEN_CONFIG_BYTES];
};

// Reads min(maximum, size of object 38) bytes of object 38 instance 0 into
// destination. RESULT_OK, also with nothing read when the object is absent or
// the maximum is 0 or negative; RESULT_NO_MEMORY for a null destination; a
// read error's code.
ResultCode touch_read_user_data(TouchDevice *device, uint8_t *destination, int32_t maximum);

// Writes the 36 bytes of config at object 9 instance 0. RESULT_OK, also with
// nothing written when the object's size reads as 0 (256 bytes);
// RESULT_OBJECT_NOT_FOUND when object 9 is absent or shorter than 36 bytes
// (nothing is written then); RESULT_NO_MEMORY for a null config; a write
// error's code.
ResultCode touch_write_touchscreen_config(const TouchscreenConfig *config, TouchDevice *device);

// Reads the number of pending messages (object 44's first register).
// RESULT_OK with *count set; RESULT_OBJECT_NOT_FOUND when object 44 is absent;
// a read error's code.
ResultCode touch_message_count(TouchDevice *device, uint8_t *count);

// Reads as many messages as the controller announces and drops them.
// RESULT_OK; RESULT_OBJECT_NOT_FOUND when object 44, or object 5 while
// messages are pending, is absent; RESULT_NO_MEMORY for a message longer than
// 20 bytes; RESULT_NO_MESSAGE when the controller runs out of messages before
// the announced count; a read error's code.
ResultCode touch_flush_messages(TouchDevice *device);

// A clock in whole seconds that only moves forward: a wait measured on it is
// neither lengthened nor cut short when the wall clock is set (NTP, an
// operator fixing the time). steady_seconds() reads std::chrono::steady_clock.
using TimeSource = std::chrono::seconds (*)();
std::chrono::seconds steady_seconds();

// Runs self-test `code`: drains messages, enables object 25, switches off
// objects 22, 48, 54 and 62, reads the touch objects' signal-limit entries,
// writes the test code and awaits the result. The outcome is left in
// device->last_selftest_message, which is cleared as the run starts (once
// object 25 is known to exist), so a run that brings no result leaves no
// earlier result behind. `now` is the clock the wait measures 10 s on.
void touch_run_selftest(TouchDevice *device, uint8_t code);
void touch_run_selftest(TouchDevice *device, uint8_t code, TimeSource now);

// Polls the message processor until a self-test message arrives: its code
// (selftest_status_code); RESULT_TIMEOUT when more than 10 s pass without one;
// RESULT_OBJECT_NOT_FOUND when object 44 or object 5 is absent;
// RESULT_NO_MEMORY for a message longer than 10 bytes; a read error's code.
// Messages of other objects are dropped.
ResultCode touch_wait_selftest_result(TouchDevice *device);
ResultCode touch_wait_selftest_result(TouchDevice *device, TimeSource now);

// Where a message lies and how many bytes it has: the first (size - 1) bytes
// of object 5 instance 0.
struct MessageSlot {
    uint16_t address;
    size_t length;
};
// RESULT_OK with *slot set; RESULT_OBJECT_NOT_FOUND when object 5 is absent;
// RESULT_NO_MEMORY when the message is longer than `capacity` (an object of
// 256 bytes, whose size reads as 0, counts as 0xFFFF bytes long).
ResultCode message_slot(const TouchDevice *device, size_t capacity, MessageSlot *slot);

// Whether a message as read says that nothing was pending (report id 0xFF).
// A message of no bytes says nothing either way and is not empty.
bool message_is_empty(const uint8_t *message, size_t length);

// What one message read during the wait means: RESULT_NOT_SELFTEST_MESSAGE
// (keep waiting) for an empty message or one from another object; otherwise
// the self-test code.
ResultCode selftest_message_outcome(TouchDevice *device, const uint8_t *message, size_t length);

// The code of a self-test message: RESULT_NOT_SELFTEST_MESSAGE when the report
// id does not belong to object 25. Otherwise the message (at most 10 bytes,
// the rest zero) becomes device->last_selftest_message and its status byte is
// mapped by selftest_result_code; a message of one byte has status 0.
ResultCode selftest_status_code(TouchDevice *device, const uint8_t *message, size_t length);

// The result code of a self-test status byte: 0xFE RESULT_OK, 0x01
// RESULT_SELFTEST_AVDD, 0x11 and 0x12 RESULT_SELFTEST_PIN_FAULT, 0x13
// RESULT_SELFTEST_AND_GATE, 0x17 RESULT_SELFTEST_SIGNAL_LIMIT, 0x20
// RESULT_SELFTEST_GAIN, 0xFC RESULT_TIMEOUT, 0xFD RESULT_NOT_SUPPORTED,
// anything else RESULT_UNEXPECTED_DATA.
ResultCode selftest_result_code(uint8_t status);

// Whether report id `id` belongs to object 25 in the device's report-id table.
bool is_selftest_report_id(const TouchDevice *device, uint8_t id);

}  // namespace quillfen
