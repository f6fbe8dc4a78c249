// The simulated controller's diagnostic data: a command written to the
// command register (object 6, register 5) prepares one page of node values in
// object 37 and clears the register once the page is ready. Mode 0x11
// (references) or 0x10 (deltas) starts a frame at page 0; 0x01 advances to the
// next page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace boardsim {

// How the references change from run to run (a run reads one reference
// frame): each node around its own mean with a standard deviation, and a
// drift that moves one node, or every node, by a set step per run. Without
// any (the default) every run reads the same values.
struct RunVariation {
    double sigma = 0;       // each node's run-to-run standard deviation, in counts
    uint64_t seed = 1;      // the same seed gives the same runs
    double drift_step = 0;  // counts added per run once the drift has begun
    int drift_after = 1;    // the drift begins after this run: run drift_after + k is moved by k steps
    int drift_x = -1;       // the drifting node; -1: every node (a station offset)
    int drift_y = -1;

    bool any() const { return sigma > 0 || drift_step != 0; }
};

// One node's values, replacing the board's defaults.
struct NodeValue {
    uint8_t x;
    uint8_t y;
    uint16_t reference;
    int16_t delta;
};

struct DiagnosticConfig {
    // By default every node has a reference of 15800 +- 300 and a delta of
    // -4..4, so reference + delta lies well inside 14000..18000.
    std::vector<NodeValue> nodes;
    unsigned busy_polls = 0;     // reads of the command register that still find each command busy
    int stuck_page = -1;         // the command for this page of a frame (from 0) never completes
    int wrong_number_page = -1;  // this page's header carries its number + 1
    int wrong_mode_page = -1;    // this page's header carries another mode
    RunVariation variation;
};

// What decides the page layout: family 0xA0 variant 0x00 sends 27 rows in
// three passes of 8 pages, each pass a band of y / 3 columns; any other
// controller sends its matrix row by row.
struct MatrixLayout {
    uint8_t family_id;
    uint8_t variant_id;
    uint8_t x;
    uint8_t y;
    size_t page_size;  // size of object 37: a 2-byte header, then the values
};

class DiagnosticPages {
public:
    DiagnosticPages(DiagnosticConfig config, MatrixLayout layout);

    uint16_t reference(int x, int y) const;
    // Reference frames begun so far: the runs that read them.
    long reference_frames() const { return reference_frames_; }
    int16_t delta(int x, int y) const;

    // A command byte was written. False when the command is not one of
    // 0x10, 0x11, 0x01 (or 0x01 comes before any mode): the register clears at once.
    bool command(uint8_t value);
    // One read of the command register while a command is pending: true when
    // the page has become ready with this read.
    bool poll();
    bool busy() const { return busy_; }
    // The page the last completed command prepared, page_size bytes.
    std::vector<uint8_t> page() const;

private:
    bool banded() const;
    uint16_t value(uint8_t mode, int x, int y) const;
    // The node the k-th value of page `number` belongs to; false past the frame.
    bool node_of(int number, size_t k, int *x, int *y) const;
    // Draws the references of the next run around the nodes' own means.
    void vary_references();

    DiagnosticConfig config_;
    MatrixLayout layout_;
    std::vector<uint16_t> references_;  // [x * y_count + y]
    std::vector<int16_t> deltas_;
    std::vector<uint16_t> means_;  // each node's own mean while the references vary
    std::mt19937_64 random_;
    long reference_frames_ = 0;
    uint8_t mode_ = 0;
    int number_ = -1;  // page of the frame, from 0
    bool busy_ = false;
    unsigned polls_left_ = 0;
};

}  // namespace boardsim
