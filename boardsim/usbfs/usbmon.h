// The Linux usbmon packet header, as captured from /dev/usbmonN (the binary
// and memory-mapped interfaces) and stored in pcap and pcapng files under
// link types 189 (LINKTYPE_USB_LINUX, 48 bytes) and 220
// (LINKTYPE_USB_LINUX_MMAPPED, 64 bytes). The header is in the capturing
// host's byte order; the transfer's data follows it.
#pragma once

#include <cstdint>

namespace boardsim::usbmon {

constexpr uint32_t LINKTYPE_USB_LINUX = 189;
constexpr uint32_t LINKTYPE_USB_LINUX_MMAPPED = 220;
constexpr uint32_t HEADER_BYTES = 48;
constexpr uint32_t MMAPPED_HEADER_BYTES = 64;
constexpr uint32_t ISO_DESCRIPTOR_BYTES = 16;

// Event types.
constexpr char SUBMIT = 'S';
constexpr char COMPLETE = 'C';
constexpr char ERROR = 'E';  // the submission failed

// Transfer types.
constexpr uint8_t ISOCHRONOUS = 0;
constexpr uint8_t INTERRUPT = 1;
constexpr uint8_t CONTROL = 2;
constexpr uint8_t BULK = 3;

// Flags: 0 when the setup packet / the data is present; otherwise why not.
constexpr char SETUP_ABSENT = '-';
constexpr char DATA_INCOMING = '<';  // an IN submission: data comes with the completion
constexpr char DATA_SENT = '>';      // an OUT completion: data came with the submission

// -EINPROGRESS: the status of every submission.
constexpr int32_t STATUS_IN_PROGRESS = -115;

// URB_DIR_IN in the kernel's transfer flags.
constexpr uint32_t URB_DIR_IN = 0x0200;

// The header's fields, in order (offsets in the comments).
struct Header {
    uint64_t id = 0;            // 0: the URB's address in the kernel
    char type = SUBMIT;         // 8
    uint8_t transfer_type = 0;  // 9
    uint8_t endpoint = 0;       // 10: number, with 0x80 for IN
    uint8_t devnum = 0;         // 11
    uint16_t busnum = 0;        // 12
    char flag_setup = SETUP_ABSENT;  // 14
    char flag_data = 0;              // 15
    int64_t ts_sec = 0;              // 16
    int32_t ts_usec = 0;             // 24
    int32_t status = 0;              // 28
    uint32_t length = 0;             // 32: the transfer's length (submission) or actual length
    uint32_t len_cap = 0;            // 36: data bytes captured after the header
    uint8_t setup[8] = {};           // 40: the setup packet (or ISO error count and descriptors)
    // Only in the memory-mapped form:
    int32_t interval = 0;            // 48
    int32_t start_frame = 0;         // 52
    uint32_t xfer_flags = 0;         // 56
    uint32_t ndesc = 0;              // 60: ISO descriptors between header and data
};

}  // namespace boardsim::usbmon
