#include "sequence/station_context.h"

#include <new>

namespace quillfen {

StationContext::StationContext() {
    std::fill_n(nodeGrid.data(), nodeGrid.num_elements(), int16_t(0));
}

StationContext &StationContext::instance() {
    static StationContext station;
    return station;
}

void StationContext::Disconnect() {
    touch_free_device(device);
    device = nullptr;
    if (accessContext != nullptr && accessContext->usb_context != nullptr)
        libusb_exit(accessContext->usb_context);
    delete accessContext;
    accessContext = nullptr;
}

ResultCode StationContext::Connect() {
    Disconnect();
    accessContext = new (std::nothrow) AccessContext{};
    if (accessContext == nullptr)
        return RESULT_NO_MEMORY;
    return touch_connect(accessContext, &device, &connection);
}

}  // namespace quillfen
