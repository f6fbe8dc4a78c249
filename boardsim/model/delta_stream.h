// The bridge's delta stream and the finger that produces it.
//
// The touch coverage test reads the controller's deltas not through the
// diagnostic pages but as a stream from the bridge: after a command 0x02 0xE1
// the bridge sends one delta frame of 3328 bytes (1664 little-endian signed
// deltas, X line by X line, stride 52) in 56 reports: byte 0 0x02, byte 1 the
// sequence number s; s = 1 carries frame bytes 0..58 in report bytes 5..63,
// s = 2..55 frame bytes 60s-61..60s-2 in bytes 4..63, s = 56 frame bytes
// 3299..3327 in bytes 4..32.
//
// Each stream is one reading cycle. A finger, a cone of a few nodes with its
// peak (-200) at the centre, strokes the panel in a boustrophedon path: lanes
// along the Y lines, spaced radius + 1 X lines apart, stepping radius - 1
// nodes per cycle, so every node comes close enough to the centre to read
// below -10 once per pass. After the pass the finger lifts for a few cycles
// and starts again. Untouched nodes read a small noise of at most +-5.
#pragma once

#include "boardsim/model/panel.h"
#include "boardsim/usb_function.h"

#include <cstdint>
#include <vector>

namespace boardsim {

struct DeltaStreamConfig {
    // Radius of the finger's cone in nodes, 2 or more. The default passes
    // over a 32 x 52 panel in 216 reading cycles: about 16 s when every
    // report takes 1 ms per direction (10 exchanges and 56 reports a cycle).
    int finger_radius = 3;
    int16_t finger_peak = -200;
    // Reading cycles the finger rests at each spot, 1 or more; 2 strokes the
    // panel half as fast.
    int cycles_per_spot = 1;
    // Nodes in these regions never read below -10 (a dead part of the panel).
    struct Region {
        int x_first, x_last, y_first, y_last;
    };
    std::vector<Region> dead_regions;
    // This sequence number's report has 0x03 instead of 0x02 as its first
    // byte in every stream; 0 = none.
    int bad_report = 0;
    // Reports sent per stream; fewer than 56 leave the host waiting.
    int reports_per_stream = 56;
};

class DeltaStream {
public:
    static constexpr int STREAM_REPORTS = 56;
    static constexpr int FRAME_STRIDE = PANEL_Y_LINES;
    static constexpr int FRAME_VALUES = PANEL_X_LINES * PANEL_Y_LINES;

    // On the panel's matrix unless told another.
    explicit DeltaStream(DeltaStreamConfig config, int matrix_x = PANEL_X_LINES, int matrix_y = PANEL_Y_LINES);

    // The replies to a bridge command other than a register frame: one
    // acknowledging report (the command's first two bytes), and after
    // 0x02 0xE1 the reports of the next delta frame.
    std::vector<InReport> on_command(const uint8_t *report);

    // Streams served so far: the number of reading cycles the host has begun.
    long streams() const { return streams_; }

    // The deltas of reading cycle `cycle` (from 0), X line by X line with
    // stride 52.
    std::vector<int16_t> frame(long cycle) const;
    // Cycles of one pass of the finger, after which every node outside the
    // dead regions has read below -10 at least once.
    long cycles_per_pass() const;

private:
    struct Finger {
        bool down;
        int x, y;
    };
    Finger finger_at(long cycle) const;
    int lanes() const;
    int positions_per_lane() const;
    long spots_per_pass() const;
    std::vector<InReport> stream_reports(const std::vector<int16_t> &deltas) const;

    DeltaStreamConfig config_;
    int matrix_x_;
    int matrix_y_;
    long streams_ = 0;
};

}  // namespace boardsim
