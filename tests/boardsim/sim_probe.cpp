// A plain libusb program that knows nothing of the emulation: finds the
// bridge, takes its interfaces from the kernel's HID driver, reads its
// manufacturer string and makes one OUT/IN exchange.
// Exits 0 when all of that works, 3 when there is no bridge, 4 otherwise.
#include <libusb.h>

#include <cstdio>

int main() {
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return 4;
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(ctx, 0x03EB, 0x212C);
    if (handle == nullptr) {
        std::printf("no bridge\n");
        libusb_exit(ctx);
        return 3;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    unsigned char text[128] = {};
    unsigned char report[64] = {0x01, 0x51, 0x02, 0x07, 0x00, 0x00};
    int n = 0;
    const bool ok = libusb_claim_interface(handle, 0) == 0 && libusb_claim_interface(handle, 1) == 0 &&
                    libusb_get_string_descriptor_ascii(handle, 1, text, sizeof text) > 0 &&
                    libusb_interrupt_transfer(handle, 0x02, report, 64, &n, 2000) == 0 &&
                    libusb_interrupt_transfer(handle, 0x81, report, 64, &n, 2000) == 0 && n == 64;
    std::printf("manufacturer '%s', exchange %s\n", reinterpret_cast<char *>(text), ok ? "ok" : "failed");
    libusb_release_interface(handle, 0);
    libusb_release_interface(handle, 1);
    libusb_close(handle);
    libusb_exit(ctx);
    return ok ? 0 : 4;
}
