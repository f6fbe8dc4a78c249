// What the capture target does with one input, shared with the test that
// replays its seeds: the bytes read as a capture file, then every packet
// through the conversation finder, the decoder and a replay board. Traps
// when a result breaks a rule the reader promises.
#pragma once

#include "boardsim/capture/bridge_capture.h"
#include "boardsim/capture/capture_decode.h"
#include "boardsim/capture/capture_read.h"
#include "boardsim/capture/replay_board.h"

#include <string>

namespace quillfen::fuzz {

inline void require_capture(bool rule) {
    if (!rule)
        __builtin_trap();
}

inline void run_capture(const uint8_t *data, size_t size) {
    const boardsim::CaptureContents capture = boardsim::read_capture(data, size);
    // One line for a bad file, and never a packet bigger than the file.
    require_capture(capture.error.find('\n') == std::string::npos);
    for (const boardsim::UsbPacket &p : capture.packets)
        require_capture(p.data.size() <= size && p.data.size() <= p.header.len_cap);
    const std::string text = boardsim::decode_capture(capture);
    require_capture(!text.empty() && text.back() == '\n');
    std::string error;
    std::optional<boardsim::BridgeCapture> bridge = boardsim::find_bridge(capture.packets, &error);
    require_capture(bridge.has_value() == error.empty());
    if (!bridge)
        return;
    std::vector<std::vector<uint8_t>> outs;
    for (const boardsim::CapturedExchange &e : bridge->exchanges)
        outs.push_back(e.out);
    boardsim::ReplayBoard board(std::move(*bridge), [](const std::string &) {});
    for (const std::vector<uint8_t> &out : outs) {
        const boardsim::OutOutcome o = board.on_out(out.data(), out.size());
        require_capture(o.accepted >= 0);
    }
    const uint8_t strange[64] = {0x01, 0x51, 0x02, 0x3D, 0xFF, 0xFF};
    board.on_out(strange, sizeof strange);
}

}  // namespace quillfen::fuzz
