// The emulated devices' USB descriptors and their answers to the standard
// requests on endpoint 0. Pure functions of the identity: no I/O.
#pragma once

#include "boardsim/usb_function.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// The bridge's endpoints and interfaces. Its reports travel on interface 1;
// interface 0 is a HID input that never delivers data.
constexpr uint8_t EP_OUT = 0x02;
constexpr uint8_t EP_IN = 0x81;
constexpr uint8_t EP_IN_AUX = 0x83;
constexpr uint8_t REPORT_BYTES = 64;
constexpr int INTERFACES = 2;
constexpr unsigned DATA_INTERFACE = 1;
constexpr unsigned AUX_INTERFACE = 0;

// What Linux root hubs report.
constexpr uint16_t HUB_VENDOR = 0x1d6b;
constexpr uint16_t HUB_PRODUCT = 0x0002;
constexpr uint16_t HUB_BCD_DEVICE = 0x0601;

// The bridge's release number (bcdDevice).
constexpr uint16_t BRIDGE_BCD_DEVICE = 0x0100;

// The interface of the bridge an endpoint belongs to; -1 for none.
int interface_of_endpoint(unsigned endpoint);

// The bridge's device descriptor (18 bytes) and configuration descriptor
// (with its interfaces, HID and endpoint descriptors).
std::vector<uint8_t> bridge_device_descriptor(const UsbIdentity &id);
std::vector<uint8_t> bridge_configuration();

// A root hub's device descriptor followed by its configuration.
std::vector<uint8_t> root_hub_descriptors();

// A string descriptor of UTF-8 text: UTF-16LE, characters outside the basic
// plane as '?', cut to the 255-byte limit.
std::vector<uint8_t> string_descriptor(const std::string &text);

// The bridge's answer to a control transfer, from its 8 setup bytes: the data
// of a read (not yet cut to wLength), an empty vector for an accepted write,
// or nullopt for a stall. Standard requests to the device are answered from
// the identity; of the class requests only HID SET_IDLE is accepted.
std::optional<std::vector<uint8_t>> bridge_control_answer(const UsbIdentity &id, const uint8_t setup[8]);

}  // namespace boardsim
