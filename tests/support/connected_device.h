// A controller connected with its own access context, freed with the test.
#pragma once

#include "access/device.h"

namespace quillfen::testing {

struct Connected {
    AccessContext context{};
    TouchDevice *device = nullptr;
    ConnectionInfo *connection = nullptr;
    ResultCode result;  // touch_connect's, set by the constructor

    Connected() { result = touch_connect(&context, &device, &connection); }
    ~Connected() {
        touch_free_device(device);
        connection_release(connection);
        if (context.usb_context != nullptr)
            libusb_exit(context.usb_context);
    }
    Connected(const Connected &) = delete;
    Connected &operator=(const Connected &) = delete;
};

}  // namespace quillfen::testing
