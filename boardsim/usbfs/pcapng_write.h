// Encoding usbmon events as pcapng blocks (little-endian), as Wireshark and
// tshark write a capture of /dev/usbmonN. Pure byte building.
#pragma once

#include "boardsim/usbfs/usbmon.h"

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

// The usbmon header in little-endian bytes: 64 (memory-mapped form) or 48.
std::vector<uint8_t> usbmon_header_bytes(const usbmon::Header &header, bool mmapped);

// A section header block, naming the writer.
std::vector<uint8_t> pcapng_section_header(const std::string &application);
// An interface description block: link type, snap length, name, microsecond time stamps.
std::vector<uint8_t> pcapng_interface(uint32_t link_type, const std::string &name);
// An enhanced packet block on interface 0: the header (memory-mapped form)
// and the data, stamped with the header's time.
std::vector<uint8_t> pcapng_usb_packet(const usbmon::Header &header, const std::vector<uint8_t> &data);

}  // namespace boardsim
