// The seam between the board model and the usbfs emulation: the emulation
// presents a UsbFunction to the real libusb as a USB device and hands it every
// OUT report; the function answers with what the device does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// What the emulated device says about itself in its descriptors.
struct UsbIdentity {
    uint16_t vendor_id = 0x03EB;
    uint16_t product_id = 0x212C;
    uint8_t max_packet_size0 = 64;
    // The manufacturer and product strings and the string-descriptor indexes
    // the device descriptor gives them (iManufacturer, iProduct; 0 = none).
    // A string read at any other index, or of a string that is nullopt, stalls.
    std::optional<std::string> manufacturer = std::string("Kestrova");
    std::optional<std::string> product = std::string("Kestrova Touch Control");
    uint8_t manufacturer_index = 1;
    uint8_t product_index = 2;
};

// One report the device puts on its IN endpoint 0x81.
struct InReport {
    std::vector<uint8_t> data;  // the bytes delivered; fewer than 64 is a short report
    int error = 0;              // 0, or a negative errno the IN transfer completes with
};

// What the device does with one OUT report on endpoint 0x02.
struct OutOutcome {
    int error = 0;                  // 0, or a negative errno the OUT transfer completes with
    int accepted = 64;              // bytes the OUT transfer reports as sent
    std::vector<InReport> replies;  // queued on endpoint 0x81, in order
    bool unplug = false;            // the device leaves the bus as this OUT transfer completes
};

class UsbFunction {
public:
    virtual ~UsbFunction() = default;
    virtual UsbIdentity identity() const = 0;
    // Called for every OUT report, one at a time, from the emulation's thread.
    virtual OutOutcome on_out(const uint8_t *report, size_t length) = 0;
};

}  // namespace boardsim
