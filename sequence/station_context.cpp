#include "sequence/station_context.h"

#include <new>

namespace quillfen {

StationContext::StationContext() {
    std::fill_n(nodeGrid.data(), nodeGrid.num_elements(), int16_t(0));
}

StationContext::~StationContext() = default;

void StationContext::CloseContext::operator()(AccessContext *context) const {
    if (context->usb_context != nullptr)
        libusb_exit(context->usb_context);
    delete context;
}

void StationContext::Disconnect() {
    device_.reset();
    accessContext_.reset();
}

ResultCode StationContext::Connect() {
    Disconnect();
    accessContext_.reset(new (std::nothrow) AccessContext{});
    if (!accessContext_)
        return RESULT_NO_MEMORY;
    // The access layer hands out plain records: a connection made by this
    // scan (one reference, ours) and a device that holds its own reference.
    ConnectionInfo *connection = connection_.get();
    TouchDevice *device = nullptr;
    const ResultCode result = touch_connect(accessContext_.get(), &device, &connection);
    if (connection != connection_.get())
        connection_.reset(connection);
    device_.reset(device);
    return result;
}

}  // namespace quillfen
