/*
 * Computes touch frames from a cycle number and cuts them into reports for the host. A stream
 * command takes the frame for the current value of streams_, then advances that counter, which is
 * the only state that changes after construction. Finger position and noise depend on nothing but
 * the cycle and the configuration, so frame() can reproduce any streamed frame later.
 */
#include "boardsim/model/delta_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace boardsim {
namespace {

constexpr uint8_t STREAM_REPORT_ID = 0x02;
constexpr uint8_t BAD_REPORT_ID = 0x03;
constexpr uint8_t CMD_STREAM_DELTAS = 0xE1;
constexpr int16_t TOUCH_LIMIT = -10;  // a dead node never reads below this
constexpr int LIFTED_CYCLES = 4;      // finger up between two passes

// A small, repeatable noise in -5..5 per node and cycle.
int noise(int x, int y, long cycle) {
    // The hash uses unsigned arithmetic, which wraps without undefined behaviour; the remainder
    // 0..10 less 5 gives the range.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(cycle) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return int(h % 11) - 5;
}

InReport report_of(std::vector<uint8_t> bytes) {
    bytes.resize(64, 0);
    return InReport{std::move(bytes), 0};
}

}  // namespace

DeltaStream::DeltaStream(DeltaStreamConfig config, int matrix_x, int matrix_y)
    : config_(std::move(config)),
      matrix_x_(std::clamp(matrix_x, 0, FRAME_VALUES / FRAME_STRIDE)),
      matrix_y_(std::clamp(matrix_y, 0, FRAME_STRIDE)) {
    // Both minimums keep later divisors above zero: positions_per_lane() divides by the radius
    // less 1, and finger_at() by the cycles per spot.
    config_.finger_radius = std::max(config_.finger_radius, 2);
    config_.cycles_per_spot = std::max(config_.cycles_per_spot, 1);
}

int DeltaStream::lanes() const {
    const int spacing = config_.finger_radius + 1;
    return (matrix_x_ + spacing - 1) / spacing;
}

int DeltaStream::positions_per_lane() const {
    // Both counts round up so that the far edge is reached. For 32 x 52 and radius 3 there are 32
    // / 4 = 8 lanes of 52 / 2 + 1 = 27 positions, or 216 spots.
    const int step = config_.finger_radius - 1;
    return matrix_y_ <= 1 ? 1 : (matrix_y_ - 1 + step - 1) / step + 1;
}

long DeltaStream::spots_per_pass() const { return long(lanes()) * positions_per_lane(); }

long DeltaStream::cycles_per_pass() const { return spots_per_pass() * config_.cycles_per_spot; }

// Lane i runs along X line i * spacing + spacing / 2 (the last one kept on
// the panel), forwards on even lanes and backwards on odd ones; each cycle
// moves the finger `radius - 1` Y lines, the last step ending on the edge.
DeltaStream::Finger DeltaStream::finger_at(long cycle) const {
    const long pass = spots_per_pass();
    if (pass == 0)
        return {false, 0, 0};
    // The lifted phase is counted in spots, so with two cycles per spot the finger stays up for
    // eight cycles.
    const long at = cycle / config_.cycles_per_spot % (pass + LIFTED_CYCLES);
    if (at >= pass)
        return {false, 0, 0};
    const int lane = int(at / positions_per_lane());
    const int position = int(at % positions_per_lane());
    const int spacing = config_.finger_radius + 1;
    const int x = std::min(lane * spacing + spacing / 2, matrix_x_ - 1);
    // With the defaults, cycle 26 ends lane 0 at x 2, where 52 is cut to y 51; cycle 27 starts
    // lane 1 at x 6 and also y 51, since odd lanes count down.
    const int along = std::min(position * (config_.finger_radius - 1), matrix_y_ - 1);
    const int y = lane % 2 == 0 ? along : matrix_y_ - 1 - along;
    return {true, x, y};
}

std::vector<int16_t> DeltaStream::frame(long cycle) const {
    std::vector<int16_t> deltas(FRAME_VALUES, 0);
    const Finger finger = finger_at(cycle);
    const double radius = config_.finger_radius;
    for (int x = 0; x < matrix_x_; ++x) {
        for (int y = 0; y < matrix_y_; ++y) {
            int value = noise(x, y, cycle);
            if (finger.down) {
                const double d = std::hypot(x - finger.x, y - finger.y);
                // At radius 3 and peak -200 a node one step from the centre gets -133, two steps
                // -67, and three steps nothing.
                if (d < radius)
                    value += int(std::lround(config_.finger_peak * (1.0 - d / radius)));
            }
            for (const DeltaStreamConfig::Region &dead : config_.dead_regions) {
                // The bounds are inclusive, and the limit comes after finger and noise so that
                // neither can push a dead node below it.
                if (x >= dead.x_first && x <= dead.x_last && y >= dead.y_first && y <= dead.y_last)
                    value = std::max(value, int(TOUCH_LIMIT));
            }
            deltas[size_t(x * FRAME_STRIDE + y)] = int16_t(std::clamp(value, -32768, 32767));
        }
    }
    return deltas;
}

std::vector<InReport> DeltaStream::stream_reports(const std::vector<int16_t> &deltas) const {
    uint8_t bytes[2 * FRAME_VALUES];
    for (int i = 0; i < FRAME_VALUES; ++i) {
        bytes[2 * i] = uint8_t(uint16_t(deltas[size_t(i)]));
        bytes[2 * i + 1] = uint8_t(uint16_t(deltas[size_t(i)]) >> 8);
    }
    std::vector<InReport> reports;
    const int count = std::clamp(config_.reports_per_stream, 0, STREAM_REPORTS);
    for (int s = 1; s <= count; ++s) {
        std::vector<uint8_t> report(64, 0);
        report[0] = s == config_.bad_report ? BAD_REPORT_ID : STREAM_REPORT_ID;
        report[1] = uint8_t(s);
        // The pieces add up to the whole frame: 59 + 54 * 60 + 29 = 3328 bytes. The first report
        // has one byte less room, so report 2 starts at frame byte 60 * 2 - 61 = 59.
        if (s == 1)
            std::memcpy(&report[5], bytes, 59);
        else if (s == STREAM_REPORTS)
            std::memcpy(&report[4], bytes + 3299, 29);
        else
            std::memcpy(&report[4], bytes + (60 * s - 61), 60);
        reports.push_back(InReport{std::move(report), 0});
    }
    return reports;
}

std::vector<InReport> DeltaStream::on_command(const uint8_t *report) {
    std::vector<InReport> replies;
    replies.push_back(report_of({report[0], report[1]}));
    if (report[0] == STREAM_REPORT_ID && report[1] == CMD_STREAM_DELTAS) {
        std::vector<InReport> stream = stream_reports(frame(streams_));
        streams_ += 1;
        replies.insert(replies.end(), std::make_move_iterator(stream.begin()),
                       std::make_move_iterator(stream.end()));
    }
    return replies;
}

}  // namespace boardsim
