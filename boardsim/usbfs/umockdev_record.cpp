/*
 * Builds the text that describes a USB device to umockdev, along with the /dev and /sys names that
 * go with its bus, port and device numbers. text() joins "P:", "N:", "E:", "A:" and "H:" lines,
 * using the local helpers for number formatting, hex and escaping.
 */
#include "boardsim/usbfs/umockdev_record.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace boardsim {
namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *text = nullptr;
    // vasprintf() allocates the buffer, so the text may have any length; it is copied into the
    // string and then freed here.
    int n = vasprintf(&text, fmt, args);
    va_end(args);
    if (n < 0)
        throw std::bad_alloc();
    std::string s(text, size_t(n));
    free(text);
    return s;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

// A sysfs text attribute value in umockdev's record format.
std::string attribute_text(const std::string &value) {
    std::string s;
    for (char ch : value) {
        if (ch == '\\')
            s += "\\\\";
        else if (ch == '\n')
            s += "\\n";
        else
            s += ch;
    }
    // The closing newline of the attribute is written as a backslash and an "n", because a real
    // line break would end the record line: "ab" becomes ab\n.
    return s + "\\n";
}

}  // namespace

std::string devnode_of(int busnum, int devnum) { return format("/dev/bus/usb/%03d/%03d", busnum, devnum); }

std::string hub_syspath(int busnum) {
    return format("/sys/devices/platform/quillfen_hcd.%d/usb%d", busnum, busnum);
}

std::string port_syspath(int busnum, int port) { return hub_syspath(busnum) + format("/%d-%d", busnum, port); }

std::string UsbDeviceRecord::text() const {
    // Drops the leading "/sys", four characters, since the P: line holds the path below it.
    std::string r = "P: " + syspath.substr(4) + "\n";
    r += format("N: bus/usb/%03d/%03d\n", busnum, devnum);
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    r += format("E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: DEVNAME=%s\n", busnum, devnum,
                devnode_of(busnum, devnum).c_str());
    r += format("E: PRODUCT=%x/%x/%x\nE: TYPE=0/0/0\n", vendor, product, bcd_device);
    // Each bus owns 128 minor numbers and devices count from 1: bus 2, device 3 gives 128 + 3 - 1
    // = 130.
    r += format("E: MAJOR=189\nE: MINOR=%d\n", (busnum - 1) * 128 + devnum - 1);
    r += format("A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=%d\\n\n", busnum, devnum, speed);
    r += "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
    r += format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n", vendor, product,
                bcd_device);
    // An absent string leaves the whole attribute out, which differs from an attribute with an
    // empty value.
    if (manufacturer)
        r += "A: manufacturer=" + attribute_text(*manufacturer) + "\n";
    if (product_name)
        r += "A: product=" + attribute_text(*product_name) + "\n";
    r += "H: descriptors=" + hex(descriptors) + "\n";
    return r;
}

}  // namespace boardsim
