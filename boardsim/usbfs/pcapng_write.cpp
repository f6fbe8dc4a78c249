/*
 * Builds pcapng blocks for USB traffic as byte vectors and leaves writing them to the caller. Each
 * body is put together field by field and then framed by block. A readable capture needs the
 * section header first, then an interface, then packets, which refer to interface 0 and take their
 * time unit from it.
 */
#include "boardsim/usbfs/pcapng_write.h"

#include <cstring>

namespace boardsim {
namespace {

constexpr uint32_t SECTION_HEADER = 0x0A0D0D0A;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint32_t INTERFACE_DESCRIPTION = 1;
constexpr uint32_t ENHANCED_PACKET = 6;
constexpr uint16_t OPT_END = 0;
constexpr uint16_t SHB_USERAPPL = 4;
constexpr uint16_t IF_NAME = 2;
constexpr uint16_t IF_TSRESOL = 9;
constexpr uint32_t SNAP_LENGTH = 262144;

// Lowest byte first, whatever the host's order: 0x0102 in two bytes becomes 02 01. Higher bits
// that do not fit are dropped.
void put(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void pad4(std::vector<uint8_t> &out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

void option(std::vector<uint8_t> &body, uint16_t code, const std::vector<uint8_t> &value) {
    put(body, code, 2);
    // The length leaves out the padding. pad4 counts from the start of `body`, so options must
    // begin at a multiple of 4, as they do after the 16 and 8 fixed bytes used below.
    put(body, value.size(), 2);
    body.insert(body.end(), value.begin(), value.end());
    pad4(body);
}

std::vector<uint8_t> text(const std::string &s) { return {s.begin(), s.end()}; }

// Type, total length, body, total length again.
std::vector<uint8_t> block(uint32_t type, std::vector<uint8_t> body) {
    pad4(body);
    // The 12 bytes are the type and both length fields: a body of 5 is padded to 8 and gives 20.
    const uint32_t total = uint32_t(body.size() + 12);
    std::vector<uint8_t> out;
    put(out, type, 4);
    put(out, total, 4);
    out.insert(out.end(), body.begin(), body.end());
    put(out, total, 4);
    return out;
}

}  // namespace

std::vector<uint8_t> usbmon_header_bytes(const usbmon::Header &h, bool mmapped) {
    std::vector<uint8_t> out;
    put(out, h.id, 8);
    out.push_back(uint8_t(h.type));
    out.push_back(h.transfer_type);
    out.push_back(h.endpoint);
    out.push_back(h.devnum);
    put(out, h.busnum, 2);
    out.push_back(uint8_t(h.flag_setup));
    out.push_back(uint8_t(h.flag_data));
    put(out, uint64_t(h.ts_sec), 8);
    put(out, uint32_t(h.ts_usec), 4);
    put(out, uint32_t(h.status), 4);
    put(out, h.length, 4);
    put(out, h.len_cap, 4);
    out.insert(out.end(), h.setup, h.setup + 8);
    // The fields so far take 48 bytes; these bring the header to 64, the form that the interface's
    // link type must announce.
    if (mmapped) {
        put(out, uint32_t(h.interval), 4);
        put(out, uint32_t(h.start_frame), 4);
        put(out, h.xfer_flags, 4);
        put(out, h.ndesc, 4);
    }
    return out;
}

std::vector<uint8_t> pcapng_section_header(const std::string &application) {
    std::vector<uint8_t> body;
    put(body, BYTE_ORDER_MAGIC, 4);
    put(body, 1, 2);  // version 1.0
    put(body, 0, 2);
    put(body, ~uint64_t(0), 8);  // section length not given
    option(body, SHB_USERAPPL, text(application));
    option(body, OPT_END, {});
    return block(SECTION_HEADER, body);
}

std::vector<uint8_t> pcapng_interface(uint32_t link_type, const std::string &name) {
    std::vector<uint8_t> body;
    put(body, link_type, 2);
    put(body, 0, 2);
    put(body, SNAP_LENGTH, 4);
    option(body, IF_NAME, text(name));
    option(body, IF_TSRESOL, {6});  // microseconds
    option(body, OPT_END, {});
    return block(INTERFACE_DESCRIPTION, body);
}

std::vector<uint8_t> pcapng_usb_packet(const usbmon::Header &header, const std::vector<uint8_t> &data) {
    usbmon::Header h = header;
    // The captured size follows the data in hand, while `length` keeps the value the caller gave.
    h.len_cap = uint32_t(data.size());
    std::vector<uint8_t> packet = usbmon_header_bytes(h, true);
    packet.insert(packet.end(), data.begin(), data.end());
    // Counted in microseconds to match the interface's resolution option. The high half is written
    // before the low one, though each is little-endian in itself.
    const uint64_t stamp = uint64_t(h.ts_sec) * 1000000u + uint64_t(uint32_t(h.ts_usec));
    std::vector<uint8_t> body;
    put(body, 0, 4);  // interface 0
    put(body, stamp >> 32, 4);
    put(body, stamp & 0xFFFFFFFFu, 4);
    put(body, packet.size(), 4);
    put(body, packet.size(), 4);
    body.insert(body.end(), packet.begin(), packet.end());
    pad4(body);
    return block(ENHANCED_PACKET, body);
}

}  // namespace boardsim
