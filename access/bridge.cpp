/*
 * Passes each call on a TouchDevice to the matching function on its BridgeLink, handing arguments
 * and result codes through unchanged.
 */
#include "access/bridge.h"

namespace quillfen {

ResultCode bridge_open(TouchDevice *device) { return link_open(&device->link); }

void bridge_close(TouchDevice *device) { link_close(&device->link); }

ResultCode bridge_drain(TouchDevice *device, int *dropped) {
    return link_drain(&device->link, dropped);
}

ResultCode bridge_exchange(TouchDevice *device, const uint8_t *command, size_t length,
                           uint8_t reply[REPORT_BYTES]) {
    return link_exchange(&device->link, command, length, reply);
}

ResultCode bridge_receive(TouchDevice *device, uint8_t buffer[REPORT_BYTES]) {
    return link_receive(&device->link, buffer);
}

// A null device is allowed here and in bridge_timed_out and gives false; the forwarding calls
// above need a real one.
bool bridge_is_gone(const TouchDevice *device) { return device != nullptr && device->link.gone; }

bool bridge_timed_out(const TouchDevice *device) {
    return device != nullptr && device->link.timed_out;
}

}  // namespace quillfen
