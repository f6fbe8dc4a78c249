/*
 * Moves register bytes between the caller and the controller by cutting a transfer into chunks,
 * each sent as one bridge frame and confirmed by a status byte before the next goes out. A failure
 * ends the transfer at once, so earlier chunks remain read or written.
 */
#include "access/registers.h"

#include "access/bridge.h"

#include <algorithm>
#include <cstring>

namespace quillfen {

ResultCode bridge_read_chunk(TouchDevice *device, uint8_t *destination, uint16_t address,
                             size_t wanted, size_t *taken) {
    if (!device->link.is_open)
        return RESULT_NO_DEVICE;
    size_t chunk = bridge_chunk_bytes(&device->link);
    if (chunk == 0)
        return RESULT_IO;
    size_t n = std::min(wanted, chunk);
    // Byte 2 counts the bytes sent from the address on, here just the address, and byte 3 the
    // bytes wanted back. The address goes low byte first: 0x1234 is sent as 0x34, 0x12.
    uint8_t frame[REPORT_BYTES] = {0x01, BRIDGE_CMD_REGISTERS, 0x02, uint8_t(n),
                                   uint8_t(address & 0xFF), uint8_t(address >> 8)};
    // The reply overwrites the request in frame, with its status in byte 1 and the data from byte
    // 3 on.
    ResultCode result = bridge_exchange(device, frame, 6, frame);
    if (result != RESULT_OK)
        return result;
    if (frame[1] != BRIDGE_STATUS_READ_OK)
        return RESULT_IO;
    std::memcpy(destination, frame + 3, n);
    *taken = n;
    return RESULT_OK;
}

ResultCode touch_read_registers(TouchDevice *device, uint8_t *destination, uint16_t address,
                                size_t count) {
    size_t done = 0;
    while (done < count) {
        size_t taken = 0;
        ResultCode result = bridge_read_chunk(device, destination + done, uint16_t(address + done),
                                              count - done, &taken);
        if (result != RESULT_OK)
            return result;
        done += taken;
    }
    return RESULT_OK;
}

ResultCode touch_write_registers(TouchDevice *device, const uint8_t *source, uint16_t address,
                                 size_t count) {
    size_t done = 0;
    while (done < count) {
        if (!device->link.is_open)
            return RESULT_NO_DEVICE;
        size_t chunk = bridge_chunk_bytes(&device->link);
        // A chunk of 0 would never advance done, and the loop would not end.
        if (chunk == 0)
            return RESULT_IO;
        size_t n = std::min(count - done, chunk);
        uint16_t at = uint16_t(address + done);
        // For 4 data bytes, byte 2 is 6, since the address counts too, and the frame is 10 bytes
        // long.
        uint8_t frame[REPORT_BYTES] = {0x01, BRIDGE_CMD_REGISTERS, uint8_t(n + 2), 0x00,
                                       uint8_t(at & 0xFF), uint8_t(at >> 8)};
        std::memcpy(frame + 6, source + done, n);
        ResultCode result = bridge_exchange(device, frame, n + 6, frame);
        if (result != RESULT_OK)
            return result;
        if (frame[1] != BRIDGE_STATUS_WRITE_OK)
            return RESULT_IO;
        done += n;
    }
    return RESULT_OK;
}

}  // namespace quillfen
