// The bridge's delta stream, as wire protocol: the bridge frames that make
// the bridge stream one delta frame (one set per controller firmware), and the
// reassembly of the 56 streamed reports into the 3328-byte frame. Pure
// functions, no USB: the touch coverage test sends and receives them.
#pragma once

#include "access/controller_kind.h"
#include "access/device.h"

#include <cstddef>
#include <cstdint>

namespace quillfen {

// One bridge frame, sent as the start of a zero-padded report.
struct BridgeFrame {
    uint8_t length;
    uint8_t bytes[7];
};

// A reading cycle sends these frames in order; the one at DELTA_STREAM_STEP
// (0x02 0xE1) is answered by the stream.
constexpr int DELTA_FRAMES_PER_CYCLE = 10;
constexpr int DELTA_STREAM_STEP = 7;

// The streamed frame: one little-endian delta per node of the matrix, X line
// by X line (stride MATRIX_Y_LINES), in 56 reports whose first byte is 0x02
// and second their sequence number.
constexpr int DELTA_STREAM_REPORTS = 56;
constexpr size_t DELTA_FRAME_BYTES = 2 * size_t(MATRIX_NODES);
constexpr uint8_t DELTA_STREAM_REPORT_ID = 0x02;

// The cycle's frames for the controller's firmware (family, variant, version
// and build pick one of three sets).
const BridgeFrame *delta_cycle_frames(const InfoBlock &info);

// Which of the three sets the firmware needs: 0, 1 or 2.
int delta_firmware_variant(const InfoBlock &info);

// Copies a streamed report's share of the frame into frame (DELTA_FRAME_BYTES).
// A report with another first byte or a sequence number outside 1..56 is
// left out (its part of the frame keeps what it had): false then.
bool delta_stream_place(const uint8_t report[64], uint8_t frame[DELTA_FRAME_BYTES]);

// The delta of node (x, y) in a reassembled frame; x below MATRIX_X_LINES,
// y below MATRIX_Y_LINES.
int16_t delta_frame_value(const uint8_t frame[DELTA_FRAME_BYTES], int x, int y);

}  // namespace quillfen
