#include "access/bridge_link.h"

#include "access/usb_trace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillfen {
namespace {

constexpr int BRIDGE_INTERFACE_CONTROL = 0;
constexpr int BRIDGE_INTERFACE_DATA = 1;

bool is_accepted_product(uint16_t product) {
    return product == 0x211D || (product >= 0x2126 && product <= 0x212D) ||
           (product >= 0x2135 && product <= 0x21FC) || product == 0x6123 ||
           (product >= 0x8000 && product <= 0x8FFF);
}

// A failed read counts as a mismatch; the whole string must be equal.
bool string_matches(libusb_device_handle *handle, uint8_t index, const char *expected) {
    unsigned char text[255] = {};
    int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text - 1);
    if (length < 0)
        return false;
    text[std::min(length, int(sizeof text) - 1)] = 0;
    return std::strcmp(reinterpret_cast<const char *>(text), expected) == 0;
}

ResultCode transfer(BridgeLink &link, uint8_t endpoint, uint8_t *buffer,
                    unsigned timeout_ms = BRIDGE_TIMEOUT_MS) {
    int done = 0;
    int error = libusb_interrupt_transfer(link.usb_handle, endpoint, buffer, REPORT_BYTES, &done, timeout_ms);
    if (usb_trace_enabled())
        usb_trace_transfer(endpoint, buffer, done, error, timeout_ms);
    if (error == LIBUSB_ERROR_NO_DEVICE)
        link.gone = true;
    link.timed_out = error == LIBUSB_ERROR_TIMEOUT;
    if (error != 0)
        return usb_error_to_code(error);
    return done < REPORT_BYTES ? RESULT_IO : RESULT_OK;
}

}  // namespace

ResultCode usb_error_to_code(int libusb_error) {
    switch (libusb_error) {
    case LIBUSB_SUCCESS: return RESULT_OK;
    case LIBUSB_ERROR_INVALID_PARAM: return RESULT_INVALID_PARAM;
    case LIBUSB_ERROR_ACCESS: return RESULT_ACCESS;
    case LIBUSB_ERROR_NO_DEVICE: return RESULT_NO_DEVICE;
    case LIBUSB_ERROR_TIMEOUT: return RESULT_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED: return RESULT_INTERRUPTED;
    case LIBUSB_ERROR_NO_MEM: return RESULT_NO_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return RESULT_NOT_SUPPORTED;
    default: return RESULT_IO;  // I/O, not found, busy, overflow, pipe, other
    }
}

ResultCode bridge_scan(AccessContext *context, ConnectionInfo **connection) {
    if (context->usb_context == nullptr) {
        int error = libusb_init(&context->usb_context);
        if (error != 0) {
            context->usb_context = nullptr;
            return usb_error_to_code(error);
        }
        if (context->verbosity < 3)
            libusb_set_option(context->usb_context, LIBUSB_OPTION_LOG_LEVEL,
                              LIBUSB_LOG_LEVEL_WARNING);
    }
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(context->usb_context, &list);
    if (count <= 0) {
        if (list != nullptr)
            libusb_free_device_list(list, 1);
        return usb_error_to_code(int(count));
    }
    ResultCode result = RESULT_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != BRIDGE_VENDOR_ID || !is_accepted_product(descriptor.idProduct))
            continue;
        context->found_count += 1;
        auto *info = new (std::nothrow) ConnectionInfo{};
        if (info == nullptr) {
            result = RESULT_NO_MEMORY;
            break;
        }
        info->kind = 0;
        info->ref_count = 1;
        info->bus_number = libusb_get_bus_number(list[i]);
        info->device_address = libusb_get_device_address(list[i]);
        *connection = info;
        result = RESULT_OK;
        break;
    }
    libusb_free_device_list(list, 1);
    return result;
}

ResultCode link_open(BridgeLink *link) {
    // The open works in libusb's default context; each successful init is
    // balanced by the exit in bridge_close (or below on failure).
    if (libusb_init(nullptr) != 0)
        return RESULT_NO_DEVICE;
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(nullptr, BRIDGE_VENDOR_ID, BRIDGE_PRODUCT_ID);
    if (handle == nullptr) {
        libusb_exit(nullptr);
        return RESULT_NO_DEVICE;
    }
    // The bridge's interfaces are normally bound to the kernel's HID driver.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    libusb_claim_interface(handle, BRIDGE_INTERFACE_CONTROL);

    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(libusb_get_device(handle), &descriptor);
    BridgeLink candidate{};
    candidate.report_size = descriptor.bMaxPacketSize0;
    bool usable = string_matches(handle, BRIDGE_MANUFACTURER_INDEX, BRIDGE_MANUFACTURER) &&
                  string_matches(handle, BRIDGE_PRODUCT_INDEX, BRIDGE_PRODUCT_NAME) &&
                  bridge_chunk_bytes(&candidate) > 0;
    if (!usable) {
        // Closing alone would leave the interface without its HID driver.
        libusb_release_interface(handle, BRIDGE_INTERFACE_CONTROL);
        libusb_close(handle);
        libusb_exit(nullptr);
        return RESULT_NO_DEVICE;
    }
    link->is_open = true;
    link->gone = false;
    link->usb_handle = handle;
    link->interface_number = BRIDGE_INTERFACE_DATA;
    link->device_descriptor = descriptor;
    link->report_size = descriptor.bMaxPacketSize0;
    // A link closed in the middle of a stream, or a program before this one,
    // may have left reports in the bridge. The result does not matter here:
    // a bridge that cannot be read shows it at the first exchange.
    link_drain(link);
    return RESULT_OK;
}

void link_close(BridgeLink *link) {
    if (!link->is_open)
        return;
    // libusb gives an interface back to the kernel driver only on release.
    libusb_release_interface(link->usb_handle, link->interface_number);
    libusb_release_interface(link->usb_handle, BRIDGE_INTERFACE_CONTROL);
    libusb_close(link->usb_handle);
    libusb_exit(nullptr);
    link->usb_handle = nullptr;
    link->is_open = false;
}

size_t bridge_chunk_bytes(const BridgeLink *link) {
    // A report_size of 6 or less leaves no room for data; above 64 the chunk
    // would not fit the 64-byte reply, so it is capped.
    if (link->report_size <= 6)
        return 0;
    return size_t(std::min(link->report_size - 6, MAX_CHUNK_BYTES));
}

ResultCode link_exchange(BridgeLink *link, const uint8_t *command, size_t length,
                         uint8_t reply[REPORT_BYTES]) {
    if (length > size_t(REPORT_BYTES))
        return RESULT_INVALID_PARAM;
    uint8_t report[REPORT_BYTES] = {};
    std::memcpy(report, command, length);
    // Claiming an interface that is already claimed does nothing.
    libusb_claim_interface(link->usb_handle, BRIDGE_INTERFACE_DATA);
    ResultCode result = transfer(*link, BRIDGE_EP_OUT, report);
    if (result != RESULT_OK)
        return result;
    return transfer(*link, BRIDGE_EP_IN, reply);
}

ResultCode link_receive(BridgeLink *link, uint8_t buffer[REPORT_BYTES]) {
    return transfer(*link, BRIDGE_EP_IN, buffer);
}

ResultCode link_drain(BridgeLink *link, int *dropped) {
    int count = 0;
    ResultCode result = RESULT_IO;
    libusb_claim_interface(link->usb_handle, BRIDGE_INTERFACE_DATA);
    while (count < BRIDGE_DRAIN_LIMIT) {
        uint8_t report[REPORT_BYTES];
        const ResultCode read = transfer(*link, BRIDGE_EP_IN, report, BRIDGE_DRAIN_TIMEOUT_MS);
        if (read == RESULT_TIMEOUT) {
            result = RESULT_OK;
            break;
        }
        // A short report is dropped like any other; every other error ends the drain.
        if (read != RESULT_OK && read != RESULT_IO) {
            result = read;
            break;
        }
        count += 1;
    }
    if (dropped != nullptr)
        *dropped = count;
    return result;
}

}  // namespace quillfen
