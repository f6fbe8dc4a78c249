/*
 * Assembles USB descriptors byte by byte and uses them to answer control requests. A configuration
 * is started with a zero length, extended by the add_ helpers in the order the host will parse it,
 * and closed by finish_configuration(). bridge_control_answer() decodes a setup packet and returns
 * the matching descriptor or a fixed reply; it keeps no state, so an accepted write changes
 * nothing.
 */
#include "boardsim/usbfs/usb_descriptors.h"

namespace boardsim {
namespace {

constexpr uint16_t HID_REPORT_DESCRIPTOR_BYTES = 34;
constexpr uint16_t LANGID_EN_US = 0x0409;

// USB sends 16-bit fields low byte first: 0x0409 is stored as 09 04.
void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

struct DeviceFields {
    uint8_t device_class = 0;
    uint8_t device_protocol = 0;
    uint8_t max_packet_size0 = 64;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcd_device = BRIDGE_BCD_DEVICE;
    uint8_t manufacturer_index = 0;
    uint8_t product_index = 0;
};

// The result has to be 18 bytes long, as its first byte says: 2 + 2 + 4 + 6 + 4.
std::vector<uint8_t> device_descriptor(const DeviceFields &f) {
    std::vector<uint8_t> d = {18, 1};
    put16(d, 0x0200);  // bcdUSB
    d.insert(d.end(), {f.device_class, 0, f.device_protocol, f.max_packet_size0});
    put16(d, f.vendor);
    put16(d, f.product);
    put16(d, f.bcd_device);
    d.insert(d.end(), {f.manufacturer_index, f.product_index, 0 /* iSerial */, 1 /* configs */});
    return d;
}

void add_interface(std::vector<uint8_t> &c, uint8_t number, uint8_t endpoints, uint8_t cls) {
    c.insert(c.end(), {9, 4, number, 0, endpoints, cls, 0, 0, 0});
}

void add_hid(std::vector<uint8_t> &c) {
    // HID version 1.11, country code 0, and one subordinate descriptor of type 0x22, the report
    // descriptor, whose length follows.
    c.insert(c.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
    put16(c, HID_REPORT_DESCRIPTOR_BYTES);
}

void add_endpoint(std::vector<uint8_t> &c, uint8_t address, uint16_t max_packet, uint8_t interval) {
    c.insert(c.end(), {7, 5, address, 3 /* interrupt */});
    put16(c, max_packet);
    c.push_back(interval);
}

// Starts a configuration descriptor; finish_configuration() fills in its length.
std::vector<uint8_t> start_configuration(uint8_t interfaces, uint8_t attributes, uint8_t max_power) {
    return {9, 2, 0, 0, interfaces, 1, 0, attributes, max_power};
}

void finish_configuration(std::vector<uint8_t> &c) {
    // Call this after the last add_ helper, because the total covers everything appended so far.
    // The bridge has 9 bytes of header, 25 for the first interface and 32 for the second: 66.
    c[2] = uint8_t(c.size() & 0xFF);
    c[3] = uint8_t(c.size() >> 8);
}

}  // namespace

// Compares the full address including direction bit 0x80, so 0x81 matches while a bare 1 gives -1.
int interface_of_endpoint(unsigned endpoint) {
    if (endpoint == EP_IN || endpoint == EP_OUT)
        return DATA_INTERFACE;
    if (endpoint == EP_IN_AUX)
        return AUX_INTERFACE;
    return -1;
}

std::vector<uint8_t> bridge_configuration() {
    // Attributes 0x80 mean bus-powered, and the power field counts units of 2 mA, so 50 declares
    // 100 mA.
    std::vector<uint8_t> c = start_configuration(INTERFACES, 0x80, 50);
    add_interface(c, AUX_INTERFACE, 1, 3 /* HID */);
    add_hid(c);
    add_endpoint(c, EP_IN_AUX, REPORT_BYTES, 1);
    add_interface(c, DATA_INTERFACE, 2, 3);
    add_hid(c);
    add_endpoint(c, EP_IN, REPORT_BYTES, 1);
    add_endpoint(c, EP_OUT, REPORT_BYTES, 1);
    finish_configuration(c);
    return c;
}

std::vector<uint8_t> bridge_device_descriptor(const UsbIdentity &id) {
    DeviceFields f;
    f.max_packet_size0 = id.max_packet_size0;
    f.vendor = id.vendor_id;
    f.product = id.product_id;
    f.manufacturer_index = id.manufacturer_index;
    f.product_index = id.product_index;
    return device_descriptor(f);
}

std::vector<uint8_t> root_hub_descriptors() {
    DeviceFields f;
    f.device_class = 9;  // hub
    f.device_protocol = 1;
    f.vendor = HUB_VENDOR;
    f.product = HUB_PRODUCT;
    f.bcd_device = HUB_BCD_DEVICE;
    std::vector<uint8_t> d = device_descriptor(f);
    std::vector<uint8_t> c = start_configuration(1, 0xE0, 0);
    add_interface(c, 0, 1, 9);
    add_endpoint(c, 0x81, 4, 12);
    finish_configuration(c);
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

std::vector<uint8_t> string_descriptor(const std::string &text) {
    std::vector<uint8_t> d = {0, 3};
    size_t i = 0;
    // Each pass adds two bytes, so the descriptor stops at 254 bytes, or 126 characters. The
    // length then stays even and fits the single byte filled in at the end.
    while (i < text.size() && d.size() + 2 <= 254) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. For C3 A9, C3 >> 5 is 6, so one
        // follows; the code starts as 3 and becomes 3 * 64 + 0x29 = 0xE9, stored as E9 00.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : 3;
        uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        // Such a character would need a surrogate pair; one unit replaces it.
        if (code > 0xFFFF)
            code = '?';
        put16(d, uint16_t(code));
    }
    d[0] = uint8_t(d.size());
    return d;
}

std::optional<std::vector<uint8_t>> bridge_control_answer(const UsbIdentity &id, const uint8_t setup[8]) {
    const uint8_t request_type = setup[0];
    const uint8_t request = setup[1];
    // For GET_DESCRIPTOR the high byte is the descriptor type and the low byte the index: 0x0302
    // asks for string 2.
    const uint16_t value = uint16_t(setup[2] | (setup[3] << 8));
    if (request_type == 0x80 && request == 6) {  // GET_DESCRIPTOR
        const uint8_t type = uint8_t(value >> 8);
        const uint8_t index = uint8_t(value & 0xFF);
        if (type == 1)
            return bridge_device_descriptor(id);
        if (type == 2 && index == 0)
            return bridge_configuration();
        if (type == 3 && index == 0) {
            std::vector<uint8_t> languages = {4, 3};
            put16(languages, LANGID_EN_US);
            return languages;
        }
        if (type == 3 && index != 0 && index == id.manufacturer_index && id.manufacturer)
            return string_descriptor(*id.manufacturer);
        if (type == 3 && index != 0 && index == id.product_index && id.product)
            return string_descriptor(*id.product);
        // Other descriptor types, and strings the identity lacks, stall.
        return std::nullopt;
    }
    if (request_type == 0x80 && request == 0)  // GET_STATUS
        return std::vector<uint8_t>{0, 0};
    if (request_type == 0x80 && request == 8)  // GET_CONFIGURATION
        return std::vector<uint8_t>{1};
    // Bits 0x60 hold the request class, and zero is a standard request. Any standard write is
    // therefore accepted whatever its request code or value, SET_CONFIGURATION included.
    if (!(request_type & 0x80) && ((request_type & 0x60) == 0 || (request_type == 0x21 && request == 0x0A)))
        return std::vector<uint8_t>();
    return std::nullopt;
}

}  // namespace boardsim
