// Devices in umockdev's record format (see umockdev_testbed_add_from_string)
// and the kernel's names for their /dev and /sys entries. Pure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// /dev/bus/usb/BBB/DDD
std::string devnode_of(int busnum, int devnum);
// The root hub of a bus, and a device on one of its ports.
std::string hub_syspath(int busnum);
std::string port_syspath(int busnum, int port);

// One usb_device as umockdev records it.
struct UsbDeviceRecord {
    std::string syspath;  // starting with /sys/devices/
    int busnum = 1;
    int devnum = 1;
    int speed = 12;  // Mbit/s
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcd_device = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product_name;
    std::vector<uint8_t> descriptors;  // device descriptor, then configuration

    std::string text() const;
};

}  // namespace boardsim
