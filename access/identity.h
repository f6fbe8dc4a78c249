// Where the open bridge sits on the USB bus and what it calls itself: the
// identity a run record keeps beside the controller's information block.
#pragma once

#include "access/device.h"

#include <string>

namespace quillfen {

// The bridge's bus and port path as the kernel names it in sysfs ("1-1.4").
// RESULT_OK; RESULT_NO_DEVICE on a closed link; RESULT_IO when libusb cannot
// tell the ports.
ResultCode bridge_usb_path(const TouchDevice *device, std::string *path);

// The bridge's serial-number string; empty without a request when the bridge
// declares none. RESULT_OK; RESULT_NO_DEVICE on a closed link; a mapped
// libusb error.
ResultCode bridge_serial_number(TouchDevice *device, std::string *serial);

}  // namespace quillfen
