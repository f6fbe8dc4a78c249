// Reading USB captures: libpcap files (link types 189 and 220) and pcapng
// files (any interfaces; those of other link types are skipped), as tcpdump,
// Wireshark, tshark, editcap or quillfen-sim --trace write them. Pure: bytes
// in, packets or one line saying what is wrong out; never reads past the
// bytes it is given.
#pragma once

#include "boardsim/usbfs/usbmon.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

struct UsbPacket {
    size_t number = 0;          // the packet's place in the file, from 1
    uint64_t time_us = 0;       // the capture's time stamp, microseconds since the epoch
    usbmon::Header header;      // in host order, whatever order the file uses
    std::vector<uint8_t> data;  // the captured data after the header (and any ISO descriptors)
    // The data bytes the transfer carried; more than data.size() when the
    // capture kept only part of the packet (a snap length, usbmon's limit).
    uint32_t data_bytes = 0;

    bool cut() const { return data.size() < data_bytes; }
};

struct CaptureContents {
    std::vector<UsbPacket> packets;
    size_t other_packets = 0;  // on interfaces of other link types
    std::string error;         // empty when the file was read to its end
};

// The largest packet the reader believes in; larger lengths mean a damaged file.
constexpr uint32_t MAX_PACKET_BYTES = 16u << 20;

CaptureContents read_capture(const uint8_t *bytes, size_t size);

}  // namespace boardsim
