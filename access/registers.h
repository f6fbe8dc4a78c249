// Register reads and writes on the controller, carried in the bridge's 0x51
// frames, each cut to the chunk a report can carry. Every operation returns a
// result code (result.h).
#pragma once

#include "access/device.h"

#include <cstddef>
#include <cstdint>

namespace quillfen {

// One register-read frame of at most the chunk size. RESULT_OK with *taken
// set; RESULT_NO_DEVICE on a closed link; RESULT_IO for a bad status or an
// unusable report size; exchange errors.
ResultCode bridge_read_chunk(TouchDevice *device, uint8_t *destination, uint16_t address,
                             size_t wanted, size_t *taken);

// Reads or writes count register bytes from address on (wrapping at 0xFFFF),
// chunk by chunk. A count of 0 returns RESULT_OK without traffic.
// RESULT_NO_DEVICE on a closed link; RESULT_IO for a bad bridge status;
// exchange errors.
ResultCode touch_read_registers(TouchDevice *device, uint8_t *destination, uint16_t address,
                                size_t count);
ResultCode touch_write_registers(TouchDevice *device, const uint8_t *source, uint16_t address,
                                 size_t count);

}  // namespace quillfen
