/*
 * Builds two identifying strings for an open USB bridge through libusb, its bus and port path and
 * its serial number, clearing the caller's string first so that a failed call leaves it empty.
 */
#include "access/identity.h"

#include <new>

namespace quillfen {

ResultCode bridge_usb_path(const TouchDevice *device, std::string *path) {
    path->clear();
    if (device == nullptr || !device->link.is_open)
        return RESULT_NO_DEVICE;
    libusb_device *usb = libusb_get_device(device->link.usb_handle);
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(usb, ports, int(sizeof ports));
    if (count < 0)
        return RESULT_IO;
    try {
        *path = std::to_string(libusb_get_bus_number(usb));
        // The first port follows a dash and the later ones a dot: bus 3 with ports 2 and 7 gives
        // 3-2.7. With no ports the path is the bus number alone.
        for (int i = 0; i < count; ++i)
            *path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    } catch (const std::bad_alloc &) {
        // An append may have failed midway, and half a path would name another device.
        path->clear();
        return RESULT_NO_MEMORY;
    }
    return RESULT_OK;
}

ResultCode bridge_serial_number(TouchDevice *device, std::string *serial) {
    serial->clear();
    if (device == nullptr || !device->link.is_open)
        return RESULT_NO_DEVICE;
    const uint8_t index = device->link.device_descriptor.iSerialNumber;
    if (index == 0)
        return RESULT_OK;
    unsigned char text[256] = {};
    const int length =
        libusb_get_string_descriptor_ascii(device->link.usb_handle, index, text, sizeof text - 1);
    if (length < 0)
        return usb_error_to_code(length);
    try {
        serial->assign(reinterpret_cast<const char *>(text), size_t(length));
    } catch (const std::bad_alloc &) {
        return RESULT_NO_MEMORY;
    }
    return RESULT_OK;
}

}  // namespace quillfen
