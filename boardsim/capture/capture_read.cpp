/*
 * Turns the bytes of a pcap or pcapng file into a list of usbmon packets, each with its number and
 * time. read_capture() picks the format from the first four bytes; read_pcap() or read_pcapng()
 * then walks the file and hands each USB packet's bytes to usb_packet(). The first damaged or cut
 * packet or block ends the walk with an error, and the packets read before it stay in the result.
 * Lengths are checked before each use of Reader, which checks none itself.
 */
#include "boardsim/capture/capture_read.h"

#include "boardsim/capture/text_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace boardsim {
namespace {

constexpr uint32_t PCAP_MICRO = 0xA1B2C3D4;
constexpr uint32_t PCAP_NANO = 0xA1B23C4D;
// The bytes 0A 0D 0D 0A read the same in both directions, so a section header is recognised before
// its byte order is known.
constexpr uint32_t PCAPNG_SECTION = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_ORDER = 0x1A2B3C4D;
constexpr uint32_t PCAPNG_INTERFACE = 1;
constexpr uint32_t PCAPNG_OLD_PACKET = 2;
constexpr uint32_t PCAPNG_SIMPLE_PACKET = 3;
constexpr uint32_t PCAPNG_ENHANCED_PACKET = 6;
// The link type's low 28 bits; the rest may carry FCS information.
constexpr uint32_t LINK_TYPE_MASK = 0x0FFFFFFF;


// Reads little- or big-endian numbers from a range known to be long enough.
struct Reader {
    const uint8_t *p;
    bool big;
    // The bytes 12 34 give 0x1234 when big is set and 0x3412 when not. Each byte is widened to 64
    // bits before the shift, which reaches 56 for an 8-byte number.
    uint64_t u(size_t offset, int bytes) const {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const uint64_t b = p[offset + size_t(i)];
            v |= big ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
        }
        return v;
    }
    uint16_t u16(size_t o) const { return uint16_t(u(o, 2)); }
    uint32_t u32(size_t o) const { return uint32_t(u(o, 4)); }
};

bool is_usb(uint32_t link_type) {
    return link_type == usbmon::LINKTYPE_USB_LINUX || link_type == usbmon::LINKTYPE_USB_LINUX_MMAPPED;
}

// The usbmon header and data of one packet, in the capture's byte order;
// false when the packet is shorter than its header.
bool usb_packet(const uint8_t *bytes, size_t size, bool big, uint32_t link_type, UsbPacket &packet) {
    const bool mmapped = link_type == usbmon::LINKTYPE_USB_LINUX_MMAPPED;
    const size_t header_bytes = mmapped ? usbmon::MMAPPED_HEADER_BYTES : usbmon::HEADER_BYTES;
    if (size < header_bytes)
        return false;
    const Reader r{bytes, big};
    usbmon::Header &h = packet.header;
    h.id = r.u(0, 8);
    h.type = char(bytes[8]);
    h.transfer_type = bytes[9];
    h.endpoint = bytes[10];
    h.devnum = bytes[11];
    h.busnum = r.u16(12);
    h.flag_setup = char(bytes[14]);
    h.flag_data = char(bytes[15]);
    h.ts_sec = int64_t(r.u(16, 8));
    h.ts_usec = int32_t(r.u32(24));
    h.status = int32_t(r.u32(28));
    h.length = r.u32(32);
    h.len_cap = r.u32(36);
    // The setup packet is copied as raw bytes: USB fixes its byte order, whatever the order of the
    // capture.
    std::memcpy(h.setup, bytes + 40, 8);
    size_t data_at = header_bytes;
    if (mmapped) {
        h.interval = int32_t(r.u32(48));
        h.start_frame = int32_t(r.u32(52));
        h.xfer_flags = r.u32(56);
        h.ndesc = r.u32(60);
        // Isochronous descriptors lie between the header and the data. Their claimed size is
        // limited to the bytes left, so too large an ndesc gives empty data, not a position beyond
        // the packet.
        if (h.transfer_type == usbmon::ISOCHRONOUS)
            data_at += std::min<size_t>(size - data_at, size_t(h.ndesc) * usbmon::ISO_DESCRIPTOR_BYTES);
    }
    const size_t available = size - data_at;
    packet.data.assign(bytes + data_at, bytes + data_at + std::min<size_t>(available, h.len_cap));
    // usbmon says how much data it took (len_cap) and, when it took data,
    // how long the transfer was: usbmon may take less of a long one. An
    // isochronous length counts the gaps between packets, so only len_cap
    // is believed there.
    packet.data_bytes = h.len_cap;
    // A flag_data of 0 marks data as present. With a length of 4096 and a len_cap of 1024,
    // data_bytes is 4096 while data holds at most 1024 bytes, so the two sizes must not be taken
    // for each other.
    if (h.flag_data == 0 && h.transfer_type != usbmon::ISOCHRONOUS)
        packet.data_bytes = std::max(h.len_cap, h.length);
    return true;
}

// The one line for a packet that is shorter than its usbmon header: one the
// capture cut that short (a snap length below the header's size) says so.
std::string header_cut_short(size_t number, size_t at, uint32_t captured, uint32_t original) {
    if (captured < original)
        return format_text(
            "packet %zu at byte %zu was cut by the capture to %u of its %u bytes, less than its "
            "usbmon header: capture without a snap length",
            number, at, captured, original);
    return format_text("packet %zu at byte %zu is shorter than a usbmon header", number, at);
}

CaptureContents read_pcap(const uint8_t *bytes, size_t size, bool big, bool nano) {
    CaptureContents out;
    if (size < 24) {
        out.error = "truncated: the pcap file header needs 24 bytes, the file has " + std::to_string(size);
        return out;
    }
    const Reader r{bytes, big};
    const uint32_t link_type = r.u32(20) & LINK_TYPE_MASK;
    if (!is_usb(link_type)) {
        out.error = format_text("link type %u is not a Linux USB capture (189 or 220)", link_type);
        return out;
    }
    // Packets follow the 24-byte file header, each with a 16-byte header of its own: seconds,
    // fraction, captured length and original length.
    size_t at = 24;
    for (size_t number = 1; at < size; ++number) {
        if (size - at < 16) {
            out.error = format_text("truncated: packet %zu's header at byte %zu needs 16 bytes, %zu are left",
                                    number, at, size - at);
            return out;
        }
        const Reader h{bytes + at, big};
        const uint32_t captured = h.u32(8);
        // Tested before the bytes left, so that an absurd length is reported as damage and not as
        // a truncated file.
        if (captured > MAX_PACKET_BYTES) {
            out.error = format_text("packet %zu at byte %zu claims %u bytes: not a capture, or a damaged one",
                                    number, at, captured);
            return out;
        }
        // The check above left at least 16 bytes, so this subtraction cannot wrap.
        if (size - at - 16 < captured) {
            out.error = format_text("truncated: packet %zu at byte %zu claims %u bytes, %zu are left", number, at,
                                    captured, size - at - 16);
            return out;
        }
        UsbPacket packet;
        packet.number = number;
        // Seconds are widened before the multiplication, which would pass 32 bits after 4294
        // seconds. In a nanosecond file, 2 s and 500000000 ns give 2500000; what is left below a
        // microsecond is dropped.
        packet.time_us = uint64_t(h.u32(0)) * 1000000u + (nano ? h.u32(4) / 1000u : h.u32(4));
        if (!usb_packet(bytes + at + 16, captured, big, link_type, packet)) {
            out.error = header_cut_short(number, at, captured, h.u32(12));
            return out;
        }
        out.packets.push_back(std::move(packet));
        at += 16 + captured;
    }
    return out;
}

// What a pcapng packet takes from the interface it names. Stamps count microseconds unless an
// option says otherwise.
struct Interface {
    uint32_t link_type = 0;
    uint64_t units_per_second = 1000000;
};

// The interface's time stamp resolution from its options.
void read_interface_options(const Reader &r, size_t from, size_t to, Interface &iface) {
    size_t at = from;
    // Both bounds are multiples of 4, because read_pcapng() refuses other block lengths. The
    // padded step below therefore cannot carry at past to, which would make this unsigned
    // difference wrap.
    while (to - at >= 4) {
        const uint16_t code = r.u16(at);
        const uint16_t length = r.u16(at + 2);
        // Code 0 ends the options. A length that runs past the block also ends them, leaving the
        // resolution as found so far.
        if (code == 0 || size_t(length) > to - at - 4)
            return;
        if (code == 9 && length >= 1) {  // if_tsresol
            const uint8_t v = r.p[at + 4];
            // The high bit chooses the base and the other seven the exponent: 6 means 10^6 units
            // per second, 0x8A means 2^10 = 1024.
            const unsigned exponent = v & 0x7F;
            uint64_t units = 1;
            bool fits = true;
            for (unsigned i = 0; i < exponent && fits; ++i) {
                // Tested before multiplying, so units cannot overflow. Powers of ten are kept up
                // to 10^18; an exponent of 19 falls back to microseconds.
                fits = units <= (uint64_t(1) << 60) / 10;
                units *= (v & 0x80) ? 2 : 10;
            }
            iface.units_per_second = fits && units > 0 ? units : 1000000;
        }
        // Option values are padded to 4 bytes: a length of 5 moves on by 4 + 8 = 12.
        at += 4 + ((size_t(length) + 3) & ~size_t(3));
    }
}

// A coarse resolution can put a damaged stamp beyond 64 bits of microseconds:
// such a stamp is clamped.
uint64_t to_microseconds(uint64_t stamp, uint64_t units_per_second) {
    // The usual resolution skips the floating-point step and stays exact.
    if (units_per_second == 1000000)
        return stamp;
    const long double micro = (long double)stamp / (long double)units_per_second * 1000000.0L;
    // Converting a floating-point value too large for uint64_t is undefined in C++, so the limit
    // is tested before the cast.
    return micro >= 18446744073709551615.0L ? UINT64_MAX : uint64_t(micro);
}

// Walks the blocks, each framed by its type, its total length and the same length again at the
// end. The byte order and the interface list belong to the current section, while the packet
// number and the link types seen run through the whole file.
CaptureContents read_pcapng(const uint8_t *bytes, size_t size) {
    CaptureContents out;
    std::vector<Interface> interfaces;
    bool big = false;
    bool have_usb = false;
    uint32_t other_link = 0;
    size_t number = 0;
    size_t at = 0;
    while (at < size) {
        if (size - at < 12) {
            out.error = format_text("truncated: a block at byte %zu needs 12 bytes, %zu are left", at, size - at);
            return out;
        }
        const uint32_t type_le = Reader{bytes + at, false}.u32(0);
        if (type_le == PCAPNG_SECTION) {
            const uint32_t magic = Reader{bytes + at, false}.u32(8);
            // The magic is tried in both orders, and the one that matches sets big for every block
            // up to the next section header. This must happen before the block's length is read.
            if (magic != PCAPNG_ORDER && Reader{bytes + at, true}.u32(8) != PCAPNG_ORDER) {
                out.error = format_text("the section header at byte %zu has no byte-order magic", at);
                return out;
            }
            big = magic != PCAPNG_ORDER;
            // Interface ids start again at 0 in each section.
            interfaces.clear();
        }
        const Reader r{bytes + at, big};
        const uint32_t type = r.u32(0);
        const uint32_t total = r.u32(4);
        // At least 12 keeps total - 4 from wrapping and makes sure that the walk moves forward.
        if (total < 12 || total % 4 != 0) {
            out.error = format_text("the block at byte %zu gives the length %u: not a pcapng block", at, total);
            return out;
        }
        if (total > size - at) {
            out.error = format_text("truncated: the block at byte %zu claims %u bytes, %zu are left", at, total,
                                    size - at);
            return out;
        }
        if (r.u32(total - 4) != total) {
            out.error = format_text("the block at byte %zu ends with another length than it starts with", at);
            return out;
        }
        const size_t body_end = total - 4;
        if (type == PCAPNG_INTERFACE && body_end >= 16) {
            Interface iface;
            iface.link_type = r.u16(8) & LINK_TYPE_MASK;
            read_interface_options(r, 16, body_end, iface);
            interfaces.push_back(iface);
            if (is_usb(iface.link_type))
                have_usb = true;
            else
                other_link = iface.link_type;
        } else if (type == PCAPNG_ENHANCED_PACKET || type == PCAPNG_OLD_PACKET || type == PCAPNG_SIMPLE_PACKET) {
            // Packets of other link types are counted too, so a number gives the packet's place in
            // the file.
            ++number;
            uint32_t iface_id = 0;
            uint64_t stamp = 0;
            uint32_t captured = 0;
            uint32_t original = 0;
            size_t data_at = 0;
            // A simple packet block has no interface id, stamp or captured length. It belongs to
            // interface 0, and its size is the smaller of the original length and the room: 10
            // bytes in a room of 12 leave 2 of padding.
            if (type == PCAPNG_SIMPLE_PACKET) {
                if (body_end < 12)
                    goto malformed;
                data_at = 12;
                original = r.u32(8);
                captured = uint32_t(std::min<uint64_t>(original, body_end - data_at));
            } else {
                if (body_end < 28)
                    goto malformed;
                // The old block has a 16-bit id followed by a 16-bit drop count where the enhanced
                // one has a 32-bit id; the fields read after it lie at the same offsets.
                iface_id = type == PCAPNG_OLD_PACKET ? r.u16(8) : r.u32(8);
                // The high half comes first in either byte order.
                stamp = (uint64_t(r.u32(12)) << 32) | r.u32(16);
                captured = r.u32(20);
                original = r.u32(24);
                data_at = 28;
            }
            if (captured > MAX_PACKET_BYTES) {
                out.error = format_text("packet %zu at byte %zu claims %u bytes: not a capture, or a damaged one",
                                        number, at, captured);
                return out;
            }
            if (captured > body_end - data_at)
                goto malformed;
            // A simple packet in a section without interfaces ends here too, with id 0.
            if (iface_id >= interfaces.size()) {
                out.error = format_text("packet %zu at byte %zu names interface %u, which is not described",
                                        number, at, iface_id);
                return out;
            }
            const Interface &iface = interfaces[iface_id];
            if (!is_usb(iface.link_type)) {
                out.other_packets += 1;
            } else {
                UsbPacket packet;
                packet.number = number;
                packet.time_us = to_microseconds(stamp, iface.units_per_second);
                if (!usb_packet(bytes + at + data_at, captured, big, iface.link_type, packet)) {
                    out.error = header_cut_short(number, at, captured, original);
                    return out;
                }
                // With no stamp in the block, the time comes from the usbmon header, which
                // usb_packet() has just filled in.
                if (type == PCAPNG_SIMPLE_PACKET)
                    packet.time_us = uint64_t(packet.header.ts_sec) * 1000000u + uint32_t(packet.header.ts_usec);
                out.packets.push_back(std::move(packet));
            }
        }
        // Blocks of other types come straight here and are skipped by their length.
        at += total;
        continue;
    malformed:
        out.error = format_text("packet block at byte %zu is too short for what it claims", at);
        return out;
    }
    // A file that describes a USB interface as well is no error; its foreign packets only show in
    // other_packets.
    if (!have_usb && other_link != 0)
        out.error = format_text("link type %u is not a Linux USB capture (189 or 220)", other_link);
    return out;
}

}  // namespace

CaptureContents read_capture(const uint8_t *bytes, size_t size) {
    if (size < 4) {
        CaptureContents out;
        out.error = size == 0 ? "the file is empty" : "truncated: too short for any capture format";
        return out;
    }
    // The magic is read in both orders because a pcap file is written in its machine's own. A
    // pcapng file needs one test only, and read_pcapng() finds the order of each section.
    const uint32_t le = Reader{bytes, false}.u32(0);
    const uint32_t be = Reader{bytes, true}.u32(0);
    if (le == PCAPNG_SECTION)
        return read_pcapng(bytes, size);
    if (le == PCAP_MICRO || le == PCAP_NANO)
        return read_pcap(bytes, size, false, le == PCAP_NANO);
    if (be == PCAP_MICRO || be == PCAP_NANO)
        return read_pcap(bytes, size, true, be == PCAP_NANO);
    CaptureContents out;
    out.error = format_text("not a pcap or pcapng file (it starts with %02x %02x %02x %02x)", bytes[0], bytes[1],
                            bytes[2], bytes[3]);
    return out;
}

}  // namespace boardsim
