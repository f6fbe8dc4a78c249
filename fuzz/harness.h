// What the fuzz targets do with one input, shared with the test that replays
// the kept regression inputs. Each function feeds controller bytes to the
// access layer's byte interpretation (no USB) and traps when a result breaks
// a rule the layer promises; the sanitizers catch every access outside a buffer.
#pragma once

#include "access/device.h"
#include "access/delta_stream.h"
#include "access/diagnostic.h"
#include "access/objects.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quillfen::fuzz {

inline void require(bool rule) {
    if (!rule)
        __builtin_trap();
}

// Splits an input into an information block and what follows it. The block
// is the 7 identification bytes and the object table they announce, closed
// with the checksum it needs, so that every input reaches the code past the
// checksum check. Fewer bytes than the table needs: no block.
struct Split {
    std::vector<uint8_t> block;
    const uint8_t *rest = nullptr;
    size_t rest_size = 0;
};

inline bool split_input(const uint8_t *data, size_t size, Split *split) {
    if (size < sizeof(InfoBlock))
        return false;
    const size_t table_end = sizeof(InfoBlock) + sizeof(ObjectEntry) * data[6];
    if (size < table_end)
        return false;
    split->block.assign(data, data + table_end);
    const uint32_t crc = touch_crc24(data, table_end);
    split->block.insert(split->block.end(), {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16)});
    split->rest = data + table_end;
    split->rest_size = size - table_end;
    return true;
}

// Every lookup over every type agrees with the table it was loaded from.
inline void check_lookups(const TouchDevice &device) {
    require(device.report_ids.size() == device.report_id_count);
    require(device.report_id_count == 0 || device.report_ids[0].object_type == 0);
    for (unsigned type = 0; type < 256; ++type) {
        const ObjectEntry *first = nullptr;
        for (unsigned i = 0; i < device.info->object_count && first == nullptr; ++i)
            if (device.objects[i].type == type)
                first = &device.objects[i];
        const uint8_t t = uint8_t(type);
        require(touch_object_size(&device, t) == (first ? uint8_t(first->size_minus_one + 1) : 0));
        require(touch_object_instances(&device, t) == (first ? uint8_t(first->instances_minus_one + 1) : 0));
        require(touch_object_address(&device, t, 0) == (first ? first->start_address : 0));
        if (first && first->instances_minus_one < 255)
            require(touch_object_address(&device, t, uint8_t(first->instances_minus_one + 1)) == 0);
    }
}

// The information block exactly as read: checksum, table, report ids, lookups.
// The first input byte chooses whether the stored checksum is taken as it is
// or replaced by the right one.
inline void run_info_block(const uint8_t *data, size_t size) {
    if (size < 1)
        return;
    const bool fix_checksum = data[0] & 1;
    std::vector<uint8_t> raw(data + 1, data + size);
    if (fix_checksum && raw.size() >= sizeof(InfoBlock)) {
        const size_t table_end = sizeof(InfoBlock) + sizeof(ObjectEntry) * raw[6];
        if (raw.size() >= table_end + 3) {
            const uint32_t crc = touch_crc24(raw.data(), table_end);
            raw[table_end] = uint8_t(crc);
            raw[table_end + 1] = uint8_t(crc >> 8);
            raw[table_end + 2] = uint8_t(crc >> 16);
        }
    }
    TouchDevice device{};
    const int result = touch_load_info(&device, raw);
    require(result == RESULT_OK || result == RESULT_IO || result == RESULT_CHECKSUM ||
            result == RESULT_NO_MEMORY);
    if (result != RESULT_OK)
        return;
    check_lookups(device);
    // A report id of every value, as the first byte of a message.
    for (unsigned id = 0; id < 256; ++id) {
        const uint8_t message[2] = {uint8_t(id), 0xFE};
        const int code = selftest_status_code(&device, message, sizeof message);
        require(code == RESULT_OK || code == RESULT_NOT_SELFTEST_MESSAGE);
        require((code == RESULT_OK) == is_selftest_report_id(&device, uint8_t(id)));
    }
}

inline bool is_selftest_code(int code) {
    switch (code) {
    case RESULT_OK: case RESULT_SELFTEST_AVDD: case RESULT_SELFTEST_PIN_FAULT: case RESULT_SELFTEST_AND_GATE:
    case RESULT_SELFTEST_SIGNAL_LIMIT: case RESULT_SELFTEST_GAIN: case RESULT_TIMEOUT:
    case RESULT_NOT_SUPPORTED: case RESULT_UNEXPECTED_DATA:
        return true;
    }
    return false;
}

// Messages as the drain and the wait handle them: each read into a buffer of
// its receiver's capacity, and each also handed over at whatever length is left.
inline void run_messages(const uint8_t *data, size_t size) {
    Split split;
    if (!split_input(data, size, &split))
        return;
    TouchDevice device{};
    if (touch_load_info(&device, split.block) != RESULT_OK)
        return;
    const uint8_t *next = split.rest;
    size_t left = split.rest_size;
    for (size_t capacity : {FLUSH_MESSAGE_BYTES, SELFTEST_WAIT_MESSAGE_BYTES}) {
        MessageSlot slot{};
        const int result = message_slot(&device, capacity, &slot);
        require(result == RESULT_OK || result == RESULT_OBJECT_NOT_FOUND || result == RESULT_NO_MEMORY);
        if (result == RESULT_OK)
            require(slot.length <= capacity && slot.address != 0);
    }
    MessageSlot slot{};
    const bool readable = message_slot(&device, SELFTEST_WAIT_MESSAGE_BYTES, &slot) == RESULT_OK;
    while (left > 0) {
        // As the wait reads it: a zeroed 10-byte buffer, slot.length bytes read.
        if (readable) {
            uint8_t message[SELFTEST_WAIT_MESSAGE_BYTES] = {};
            const size_t taken = std::min(slot.length, left);
            std::memcpy(message, next, taken);
            uint8_t before[SELFTEST_MESSAGE_BYTES];
            std::memcpy(before, device.last_selftest_message, sizeof before);
            const int code = selftest_message_outcome(&device, message, slot.length);
            require(code == RESULT_NOT_SELFTEST_MESSAGE || is_selftest_code(code));
            if (code == RESULT_NOT_SELFTEST_MESSAGE)
                require(std::memcmp(before, device.last_selftest_message, sizeof before) == 0);
        }
        // Handed over at an exact-size length: nothing past it may be read.
        const size_t length = std::min<size_t>(next[0] % 24, left);
        std::vector<uint8_t> exact(next, next + length);
        const int code = selftest_status_code(&device, exact.data(), exact.size());
        require(code == RESULT_NOT_SELFTEST_MESSAGE || is_selftest_code(code));
        (void)message_is_empty(exact.data(), exact.size());
        const size_t step = std::max<size_t>(1, std::min(slot.length, left));
        next += std::min(step, left);
        left -= std::min(step, left);
    }
}

// A diagnostic frame unpacked from fuzzed pages on a reader prepared from a
// fuzzed information block, pass by pass and page by page as the frame read
// goes, for both modes.
inline void run_diagnostic(const uint8_t *data, size_t size) {
    Split split;
    if (!split_input(data, size, &split))
        return;
    TouchDevice device{};
    if (touch_load_info(&device, split.block) != RESULT_OK)
        return;
    for (uint8_t mode : {DIAG_MODE_REFERENCES, DIAG_MODE_DELTAS, uint8_t(0x12)}) {
        DiagnosticReader reader{};
        reader.device = &device;
        reader.mode = mode;
        const int prepared = diag_prepare(&reader);
        require(prepared == RESULT_OK || prepared == RESULT_OBJECT_NOT_FOUND || prepared == RESULT_INVALID_PARAM);
        if (prepared != RESULT_OK) {
            require(reader.values.empty() && reader.page_buffer.empty());
            continue;
        }
        require(reader.data_size >= 4 && reader.page_buffer.size() == reader.data_size);
        require(reader.total_values >= 0 && reader.values.size() == size_t(reader.total_values));
        require(reader.pages_per_pass >= 0 && reader.passes >= 1);
        const uint8_t *next = split.rest;
        size_t left = split.rest_size;
        for (int32_t pass = 0; pass < reader.passes; ++pass) {
            diag_begin_pass(&reader, pass);
            for (reader.page = 0; reader.page < reader.pages_per_pass; ++reader.page) {
                // Pages beyond the input keep the last page's bytes: the frame is read through.
                const size_t taken = std::min<size_t>(reader.data_size, left);
                std::memcpy(reader.page_buffer.data(), next, taken);
                next += taken;
                left -= taken;
                const int header = diag_check_page(&reader);
                require(header == RESULT_OK || header == RESULT_UNEXPECTED_DATA);
                diag_unpack_page(&reader);
                require(reader.row <= reader.x_count + 1);
                require(reader.values.size() == size_t(reader.total_values));
            }
        }
        diag_release(&reader);
    }
}

// Streamed delta reports as the touch test reassembles them: the input in
// 64-byte reports (the last one zero-padded), each placed in the frame; a
// report is taken exactly when its id and sequence number are valid, and
// every node of the frame can be read.
inline void run_delta_stream(const uint8_t *data, size_t size) {
    uint8_t frame[DELTA_FRAME_BYTES] = {};
    for (size_t at = 0; at < size; at += 64) {
        uint8_t report[64] = {};
        std::memcpy(report, data + at, std::min<size_t>(64, size - at));
        const bool valid = report[0] == DELTA_STREAM_REPORT_ID && report[1] >= 1 &&
                           report[1] <= DELTA_STREAM_REPORTS;
        require(delta_stream_place(report, frame) == valid);
    }
    long sum = 0;
    for (int x = 0; x < MATRIX_X_LINES; ++x)
        for (int y = 0; y < MATRIX_Y_LINES; ++y)
            sum += delta_frame_value(frame, x, y);
    (void)sum;
}

}  // namespace quillfen::fuzz
