/*
 * Works on the controller's objects by looking up their address and size in the device and then
 * reading or writing registers there. Messages take one path: object 44 gives the count,
 * message_slot locates the message in object 5, and the bytes read are dropped or judged as a
 * self-test result. A self-test run joins these steps: it drains the queue, sets up the objects,
 * writes the test code and polls until a result, an error or the time limit. The outcome is shared
 * through device->last_selftest_message, which the run clears and selftest_status_code fills.
 */
#include "access/objects.h"

#include "access/registers.h"

#include <algorithm>
#include <cstring>

namespace quillfen {
namespace {

// Objects whose first register is set to 0 before a self-test, in this order.
constexpr uint8_t SWITCHED_OFF_BEFORE_SELFTEST[] = {22, 48, 54, 62};
// Touch objects whose signal-limit entries in object 25 are read, in this order.
constexpr uint8_t TOUCH_OBJECTS[] = {9, 100, 52, 15, 23};
constexpr uint8_t SELFTEST_ENABLE = 0x03;
constexpr uint8_t INSTANCE_ENABLED = 0x01;
constexpr uint16_t SIGNAL_LIMITS_OFFSET = 2;
constexpr size_t SIGNAL_LIMIT_BYTES = 4;

ResultCode write_byte(TouchDevice *device, uint16_t address, uint8_t value) {
    return touch_write_registers(device, &value, address, 1);
}

// Reads the signal-limit entry of every enabled touch-object instance; the
// values are not used, but a failed read means the controller cannot run the
// test reliably. Entry k belongs to the k-th instance over all touch objects.
ResultCode read_signal_limits(TouchDevice *device, uint16_t selftest_address) {
    unsigned entry = 0;
    for (uint8_t type : TOUCH_OBJECTS) {
        unsigned instances = touch_object_instances(device, type);
        for (unsigned instance = 0; instance < instances; ++instance, ++entry) {
            uint8_t control = 0;
            ResultCode result = touch_read_registers(
                device, &control, touch_object_address(device, type, uint8_t(instance)), 1);
            if (result != RESULT_OK)
                return result;
            if ((control & INSTANCE_ENABLED) == 0)
                continue;
            uint8_t limits[SIGNAL_LIMIT_BYTES];
            // entry also advances past disabled instances, because the loop's increment runs on
            // continue. With two instances of object 9, the first instance of object 100 has entry
            // 2, at selftest_address + 2 + 4 * 2, even if both earlier ones are disabled.
            uint16_t at = uint16_t(selftest_address + SIGNAL_LIMITS_OFFSET + SIGNAL_LIMIT_BYTES * entry);
            result = touch_read_registers(device, limits, at, sizeof limits);
            if (result != RESULT_OK)
                return result;
        }
    }
    return RESULT_OK;
}

}  // namespace

std::chrono::seconds steady_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch());
}

ResultCode touch_read_user_data(TouchDevice *device, uint8_t *destination, int32_t maximum) {
    if (destination == nullptr)
        return RESULT_NO_MEMORY;
    size_t size = touch_object_size(device, OBJECT_USER_DATA);
    if (size == 0)
        return RESULT_OK;
    // A negative maximum asks for nothing; it must not turn into a huge count.
    size_t n = std::min(size, size_t(std::max<int32_t>(maximum, 0)));
    // The bytes pass through scratch so that a read failing after some chunks leaves destination
    // as it was.
    uint8_t scratch[256];
    ResultCode result =
        touch_read_registers(device, scratch, touch_object_address(device, OBJECT_USER_DATA, 0), n);
    if (result != RESULT_OK)
        return result;
    std::memcpy(destination, scratch, n);
    return RESULT_OK;
}

ResultCode touch_write_touchscreen_config(const TouchscreenConfig *config, TouchDevice *device) {
    if (config == nullptr)
        return RESULT_NO_MEMORY;
    // Presence is judged by the instance count because a size of 0 cannot tell an absent object
    // from one of 256 bytes.
    if (touch_object_instances(device, OBJECT_TOUCHSCREEN) == 0)
        return RESULT_OBJECT_NOT_FOUND;
    size_t size = touch_object_size(device, OBJECT_TOUCHSCREEN);
    if (size == 0)
        return RESULT_OK;
    // The record would spill into whatever object follows a shorter one.
    if (size < TOUCHSCREEN_CONFIG_BYTES)
        return RESULT_OBJECT_NOT_FOUND;
    return touch_write_registers(device, config->bytes, touch_object_address(device, OBJECT_TOUCHSCREEN, 0),
                                 TOUCHSCREEN_CONFIG_BYTES);
}

ResultCode touch_message_count(TouchDevice *device, uint8_t *count) {
    uint16_t address = touch_object_address(device, OBJECT_MESSAGE_COUNT, 0);
    // Address 0 stands for an absent object; without this check the read would go to register 0.
    if (address == 0)
        return RESULT_OBJECT_NOT_FOUND;
    return touch_read_registers(device, count, address, 1);
}

ResultCode message_slot(const TouchDevice *device, size_t capacity, MessageSlot *slot) {
    uint16_t address = touch_object_address(device, OBJECT_MESSAGE_PROCESSOR, 0);
    if (address == 0)
        return RESULT_OBJECT_NOT_FOUND;
    // The object's last byte is not part of the message: a size of 11 gives a length of 10. A size
    // of 0 wraps to 0xFFFF, which the capacity check below turns away before anything is read.
    size_t length = uint16_t(touch_object_size(device, OBJECT_MESSAGE_PROCESSOR) - 1);
    if (length > capacity)
        return RESULT_NO_MEMORY;
    *slot = MessageSlot{address, length};
    return RESULT_OK;
}

// Reads one pending message from the message processor into buffer; the
// codes of message_slot and of the read.
static ResultCode read_message(TouchDevice *device, uint8_t *buffer, size_t capacity,
                               size_t *length) {
    MessageSlot slot{};
    ResultCode result = message_slot(device, capacity, &slot);
    if (result != RESULT_OK)
        return result;
    *length = slot.length;
    return touch_read_registers(device, buffer, slot.address, slot.length);
}

bool message_is_empty(const uint8_t *message, size_t length) {
    return length > 0 && message[0] == REPORT_ID_NONE;
}

ResultCode touch_flush_messages(TouchDevice *device) {
    uint8_t count = 0;
    ResultCode result = touch_message_count(device, &count);
    if (result != RESULT_OK)
        return result;
    // The count is taken once, before the loop, so a controller that keeps producing messages
    // cannot hold the drain here indefinitely.
    for (unsigned i = 0; i < count; ++i) {
        uint8_t message[FLUSH_MESSAGE_BYTES] = {};
        size_t length = 0;
        result = read_message(device, message, sizeof message, &length);
        if (result != RESULT_OK)
            return result;
        if (message_is_empty(message, length))
            return RESULT_NO_MESSAGE;
    }
    return RESULT_OK;
}

// An id must lie below both the device's count and the length of the table. The second test keeps
// the index inside report_ids when the two differ, and it has to come before the lookup.
bool is_selftest_report_id(const TouchDevice *device, uint8_t id) {
    return id < device->report_id_count && id < device->report_ids.size() &&
           device->report_ids[id].object_type == OBJECT_SELFTEST;
}

ResultCode selftest_result_code(uint8_t status) {
    switch (status) {
    case SELFTEST_STATUS_PASS: return RESULT_OK;
    case SELFTEST_STATUS_AVDD: return RESULT_SELFTEST_AVDD;
    case SELFTEST_STATUS_PIN_FAULT:
    case SELFTEST_STATUS_PIN_FAULT_LOCATED: return RESULT_SELFTEST_PIN_FAULT;
    case SELFTEST_STATUS_AND_GATE: return RESULT_SELFTEST_AND_GATE;
    case SELFTEST_STATUS_SIGNAL_LIMIT: return RESULT_SELFTEST_SIGNAL_LIMIT;
    case SELFTEST_STATUS_GAIN: return RESULT_SELFTEST_GAIN;
    case SELFTEST_STATUS_TIMEOUT: return RESULT_TIMEOUT;
    case SELFTEST_STATUS_INVALID_COMMAND: return RESULT_NOT_SUPPORTED;
    // Status 0 ends here too, so a self-test message that carries no status byte counts as
    // unexpected data, not as a pass.
    default: return RESULT_UNEXPECTED_DATA;
    }
}

ResultCode selftest_status_code(TouchDevice *device, const uint8_t *message, size_t length) {
    if (length == 0 || !is_selftest_report_id(device, message[0]))
        return RESULT_NOT_SELFTEST_MESSAGE;
    size_t kept = std::min(length, SELFTEST_MESSAGE_BYTES);
    // The whole record is cleared before the copy so that a short message leaves no bytes of an
    // earlier one: after a message of 6 bytes, bytes 6 to 9 are zero.
    std::memset(device->last_selftest_message, 0, SELFTEST_MESSAGE_BYTES);
    std::memcpy(device->last_selftest_message, message, kept);
    // The status comes from the stored copy, not from message, because a message of one byte has
    // no byte 1 to read.
    return selftest_result_code(device->last_selftest_message[1]);
}

ResultCode selftest_message_outcome(TouchDevice *device, const uint8_t *message, size_t length) {
    // Report id 0xFF is turned away before the table lookup, so a table long enough to have an
    // entry at 255 cannot make an empty queue look like a result.
    if (length == 0 || message_is_empty(message, length))
        return RESULT_NOT_SELFTEST_MESSAGE;
    return selftest_status_code(device, message, length);
}

ResultCode touch_wait_selftest_result(TouchDevice *device) {
    return touch_wait_selftest_result(device, steady_seconds);
}

ResultCode touch_wait_selftest_result(TouchDevice *device, TimeSource now) {
    // steady_seconds drops fractions, so the limit is passed only at a difference of 11. A wait
    // begun at 100.9 can end at 111.0, after 10.1 s; one begun at 100.0 ends no sooner than 111.0,
    // after 11 s. The limit is tested after a full round of messages, so the queue is polled at
    // least once.
    const std::chrono::seconds start = now();
    for (;;) {
        uint8_t count = 0;
        ResultCode result = touch_message_count(device, &count);
        if (result != RESULT_OK)
            return result;
        for (unsigned i = 0; i < count; ++i) {
            uint8_t message[SELFTEST_WAIT_MESSAGE_BYTES] = {};
            size_t length = 0;
            result = read_message(device, message, sizeof message, &length);
            if (result != RESULT_OK)
                return result;
            result = selftest_message_outcome(device, message, length);
            // RESULT_NOT_SELFTEST_MESSAGE is the one outcome that keeps the wait going. A failed
            // test ends it just as a pass does, and status 0xFC returns RESULT_TIMEOUT at once,
            // the same code as an expired wait; last_selftest_message tells the two apart after a
            // run.
            if (result != RESULT_NOT_SELFTEST_MESSAGE)
                return result;
        }
        // No pause between polls: the bus is polled as fast as exchanges allow.
        if (now() - start > std::chrono::seconds(SELFTEST_WAIT_SECONDS))
            return RESULT_TIMEOUT;
    }
}

void touch_run_selftest(TouchDevice *device, uint8_t code) {
    touch_run_selftest(device, code, steady_seconds);
}

void touch_run_selftest(TouchDevice *device, uint8_t code, TimeSource now) {
    // A self-test message left over from earlier would be taken by the wait below for the result
    // of this run, so the queue is drained first.
    touch_flush_messages(device);
    uint16_t selftest = touch_object_address(device, OBJECT_SELFTEST, 0);
    if (selftest == 0)
        return;
    std::memset(device->last_selftest_message, 0, SELFTEST_MESSAGE_BYTES);
    write_byte(device, selftest, SELFTEST_ENABLE);
    for (uint8_t type : SWITCHED_OFF_BEFORE_SELFTEST) {
        // Not every object need be present. Without the address check, an absent one would turn
        // into a write to register 0.
        uint16_t address = touch_object_address(device, type, 0);
        if (address != 0)
            write_byte(device, address, 0x00);
    }
    // The limits are read before the test code is written, so a failure here returns with no test
    // requested and last_selftest_message still all zero.
    if (read_signal_limits(device, selftest) != RESULT_OK)
        return;
    // The code goes into the register after the enable byte, and last of all, when object 25 is
    // enabled and the other objects have been dealt with.
    write_byte(device, uint16_t(selftest + 1), code);
    touch_wait_selftest_result(device, now);
}

}  // namespace quillfen
