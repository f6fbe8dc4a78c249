// The USB bridge link: finding the board's bridge (03EB:212C) with libusb,
// opening it, and moving 64-byte reports across it. It knows reports, not
// registers (registers.h frames those) and not the device record that holds
// the link (bridge.h gives the device's verbs over it). Every operation
// returns a result code (result.h).
#pragma once

#include "access/result.h"

#include <libusb.h>

#include <cstddef>
#include <cstdint>

namespace quillfen {

constexpr uint16_t BRIDGE_VENDOR_ID = 0x03EB;
constexpr uint16_t BRIDGE_PRODUCT_ID = 0x212C;
// The strings a usable bridge gives, whole, at these string descriptor indices
// (whatever its device descriptor names).
constexpr uint8_t BRIDGE_MANUFACTURER_INDEX = 1;
constexpr char BRIDGE_MANUFACTURER[] = "Kestrova";
constexpr uint8_t BRIDGE_PRODUCT_INDEX = 2;
constexpr char BRIDGE_PRODUCT_NAME[] = "Kestrova Touch Control";
constexpr int REPORT_BYTES = 64;
constexpr int BRIDGE_TIMEOUT_MS = 2000;
// Reports left over in the bridge are read with this time-out until one read
// finds none, at most BRIDGE_DRAIN_LIMIT of them per drain.
constexpr int BRIDGE_DRAIN_TIMEOUT_MS = 5;
constexpr int BRIDGE_DRAIN_LIMIT = 256;
constexpr uint8_t BRIDGE_EP_OUT = 0x02;
constexpr uint8_t BRIDGE_EP_IN = 0x81;
constexpr uint8_t BRIDGE_CMD_REGISTERS = 0x51;
constexpr uint8_t BRIDGE_STATUS_READ_OK = 0x00;
constexpr uint8_t BRIDGE_STATUS_WRITE_OK = 0x04;
// A chunk carries report_size - 6 register bytes, never more than fits a 64-byte report.
constexpr int MAX_CHUNK_BYTES = REPORT_BYTES - 6;

// The context of one connection attempt; allocated zero-filled by the caller.
struct AccessContext {
    int32_t found_count;         // accepted bridges taken by the last scan
    int32_t verbosity;           // 0: libusb logs warnings
    libusb_context *usb_context; // created by the first scan; the caller releases it
};

// What a scan found; shared and reference-counted by the devices built on it.
struct ConnectionInfo {
    int32_t kind;            // 0: USB bridge
    int32_t ref_count;
    uint32_t bus_number;
    uint32_t device_address;
};

// The open bridge, held inside a TouchDevice.
struct BridgeLink {
    bool is_open;
    libusb_device_handle *usb_handle;
    libusb_device_descriptor device_descriptor;
    int32_t report_size;       // bMaxPacketSize0 of the bridge
    int32_t interface_number;  // released when the link closes
    bool gone;                 // a transfer found the device unplugged
    bool timed_out;            // the latest transfer got no report within its time-out
};

// Finds the first accepted bridge. RESULT_OK with a new ConnectionInfo;
// RESULT_OK without one when libusb lists no device; RESULT_NO_DEVICE when
// none is accepted; RESULT_NO_MEMORY; a mapped libusb error.
ResultCode bridge_scan(AccessContext *context, ConnectionInfo **connection);

// Opens 03EB:212C on libusb's default context, checks its strings and fills
// the link. RESULT_OK, or RESULT_NO_DEVICE when no usable bridge can be
// opened (including one whose bMaxPacketSize0 leaves no room for register
// data). A refused bridge gets its interface back before it is closed. An
// accepted one is drained (link_drain), so that replies an earlier link left
// behind are not taken for this link's.
ResultCode link_open(BridgeLink *link);

// Releases interfaces 1 and 0 (with automatic detach, libusb hands each back
// to the kernel's HID driver) and closes the handle. Safe on a closed link.
void link_close(BridgeLink *link);

// Claims the report interface and reads IN reports with a time-out of
// BRIDGE_DRAIN_TIMEOUT_MS, dropping them, until a read finds none. Sends
// nothing. RESULT_OK once the bridge is quiet; RESULT_IO when it still had
// reports after BRIDGE_DRAIN_LIMIT; another transfer error's code
// (RESULT_NO_DEVICE when the device is gone). *dropped, when given, is set to
// the number of reports read.
ResultCode link_drain(BridgeLink *link, int *dropped = nullptr);

// Sends one report (command padded with zeros to 64 bytes) and receives one
// 64-byte reply. RESULT_OK; RESULT_INVALID_PARAM for a command longer than 64
// bytes; a mapped libusb error; RESULT_IO for a short transfer. Only on an
// open link.
ResultCode link_exchange(BridgeLink *link, const uint8_t *command, size_t length,
                         uint8_t reply[REPORT_BYTES]);

// Receives one 64-byte report without sending. RESULT_OK, a mapped libusb
// error, or RESULT_IO for a short transfer.
ResultCode link_receive(BridgeLink *link, uint8_t buffer[REPORT_BYTES]);

// Maps a libusb error number to a result code: the one place a number from
// outside becomes a ResultCode.
ResultCode usb_error_to_code(int libusb_error);

// Register bytes one chunk carries on this link; 0 when the link cannot carry any.
size_t bridge_chunk_bytes(const BridgeLink *link);

}  // namespace quillfen
