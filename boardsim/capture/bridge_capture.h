// The bridge's conversation in a USB capture: which device is the bridge
// (vendor 0x03EB, product 0x212C, known from the descriptors the capture
// shows), its identity and strings, and every OUT report with the IN reports
// that followed it. Pure: packets in, conversation out.
#pragma once

#include "boardsim/capture/capture_read.h"
#include "boardsim/usb_function.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

constexpr uint16_t BRIDGE_VENDOR = 0x03EB;
constexpr uint16_t BRIDGE_PRODUCT = 0x212C;

// A control transfer on endpoint 0: its setup packet and outcome.
struct ControlTransfer {
    size_t packet = 0;  // the submission's packet number
    uint64_t time_us = 0;
    uint8_t setup[8] = {};
    int status = 0;             // of the completion; 1 when none was captured
    std::vector<uint8_t> data;  // read: the data returned; write: the data sent
    size_t cut_from = 0;        // the data's length when the capture kept only part of it; 0: whole
};

// An IN report on endpoint 0x81 as the host received it.
struct CapturedReply {
    std::vector<uint8_t> data;
    int status = 0;  // 0, or the negative errno it completed with (a device-side error)
    size_t cut_from = 0;  // the report's length when the capture kept only part of it; 0: whole
};

// One OUT report on endpoint 0x02 and what followed it up to the next one.
struct CapturedExchange {
    size_t packet = 0;  // the OUT submission's packet number
    uint64_t time_us = 0;
    std::vector<uint8_t> out;          // as sent (as far as the capture kept it)
    size_t out_cut_from = 0;           // its length when the capture kept only part of it; 0: whole
    int out_status = 0;                // its completion (or refusal) status
    int out_accepted = 64;             // bytes the OUT transfer reported as sent
    std::vector<CapturedReply> replies;
    int cancelled_reads = 0;  // IN transfers the host gave up waiting for (time-outs)
    uint64_t last_cancel_us = 0;
    bool out_refused = false;  // the OUT transfer could not even be submitted
    bool vanished = false;     // the bridge left the bus during this exchange
};

// A packet of the bridge that the capture kept only in part.
struct CutPacket {
    size_t packet = 0;
    size_t kept = 0;       // data bytes in the file
    uint32_t carried = 0;  // data bytes the transfer carried
};

struct BridgeCapture {
    int busnum = 0;
    int devnum = 0;
    UsbIdentity identity;
    bool identity_seen = false;  // from a device descriptor in the capture
    std::vector<ControlTransfer> controls;
    std::vector<CapturedReply> early_replies;  // IN reports before the first OUT
    std::vector<CapturedExchange> exchanges;
    uint64_t first_time_us = 0;                // of the capture's first packet
    std::vector<std::string> notes;            // what a reader should know (other devices ignored, ...)
    std::vector<CutPacket> cut;                // the bridge's packets the capture kept only in part
};

// The bridge's conversation, or nullopt with *error set to one line saying
// why there is none.
std::optional<BridgeCapture> find_bridge(const std::vector<UsbPacket> &packets, std::string *error);

// One line on the bridge's packets the capture kept only in part (a snap
// length): how many and the first of them; "" when none is cut.
std::string describe_cut(const BridgeCapture &capture);

// A register frame of command 0x51, as the bridge reads it.
struct RegisterFrame {
    bool valid = false;
    bool write = false;  // false: a read
    uint16_t address = 0;
    uint8_t count = 0;            // bytes read, or bytes written
    std::vector<uint8_t> data;    // the bytes written
};
RegisterFrame register_frame(const std::vector<uint8_t> &out);

// errno names for the statuses a capture shows: "ENOENT", ...; "" for 0.
std::string errno_name(int status);

}  // namespace boardsim
