// The bridge as the device record holds it: the link verbs the rest of the
// layer and the touch test call with a TouchDevice, each carried out on its
// BridgeLink (bridge_link.h). Every operation returns a result code.
#pragma once

#include "access/bridge_link.h"
#include "access/device.h"

namespace quillfen {

// Opens the bridge into device->link (link_open): RESULT_OK or RESULT_NO_DEVICE.
ResultCode bridge_open(TouchDevice *device);

// Closes an open link (link_close). Safe on a closed link.
void bridge_close(TouchDevice *device);

// Brings the link back in step after an exchange may have left replies
// queued (a cut-short stream, a reply that came late): the codes of link_drain.
ResultCode bridge_drain(TouchDevice *device, int *dropped = nullptr);

// One report out and one back (link_exchange): its codes. Only on an open link.
ResultCode bridge_exchange(TouchDevice *device, const uint8_t *command, size_t length,
                           uint8_t reply[REPORT_BYTES]);

// One report in without sending (link_receive): its codes.
ResultCode bridge_receive(TouchDevice *device, uint8_t buffer[REPORT_BYTES]);

// Whether a transfer on this device's link has found the bridge gone from the
// bus (unplugged, cable pulled), as opposed to failing on a present device.
bool bridge_is_gone(const TouchDevice *device);

// Whether the latest transfer on this device's link got no report within its
// time-out: a RESULT_TIMEOUT from the link, not from a controller that stayed
// busy. A drain ends with such a transfer; ask before draining.
bool bridge_timed_out(const TouchDevice *device);

}  // namespace quillfen
