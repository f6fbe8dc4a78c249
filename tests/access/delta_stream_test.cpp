// The delta stream's wire protocol without a bridge: reports built by the
// documented layout reassemble into the frame they came from, in any order,
// and a report with a wrong id or sequence number is left out.
#include "access/delta_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace quillfen;

namespace {

using Report = std::array<uint8_t, 64>;

// Any two nodes differ: equal values would need y to differ by 97, more than the matrix has lines.
// The sign changes too, from -700 at (0,0) to 76 at (8,0), so a lost sign or swapped bytes show
// up.
int16_t node_value(int x, int y) { return int16_t(x * 97 - y * 13 - 700); }

// Report 1 carries frame bytes 0..58 from byte 5, reports 2..55 60 bytes from
// byte 4 starting at frame byte 60s - 61, report 56 frame bytes 3299..3327.
std::vector<Report> reports_of(const std::vector<uint8_t> &frame) {
    std::vector<Report> reports;
    for (int s = 1; s <= 56; ++s) {
        Report r{};
        r[0] = 0x02;
        r[1] = uint8_t(s);
        const size_t first = s == 1 ? 5 : 4;
        // Report 1 needs its own case because 60 * 1 - 61 is -1. Report 2 then starts at 59, right
        // after report 1's 59 bytes, and report 56 at 3299, where 29 bytes complete the frame's
        // 3328.
        const size_t at = s == 1 ? 0 : size_t(60 * s - 61);
        const size_t count = s == 1 ? 59 : s == 56 ? 29 : 60;
        std::memcpy(r.data() + first, frame.data() + at, count);
        reports.push_back(r);
    }
    return reports;
}

std::vector<uint8_t> frame_of_nodes() {
    std::vector<uint8_t> frame(DELTA_FRAME_BYTES);
    for (int x = 0; x < MATRIX_X_LINES; ++x)
        for (int y = 0; y < MATRIX_Y_LINES; ++y) {
            // Going through uint16_t gives the two's complement bytes of a negative value: -700 is
            // 0xFD44, stored as 0x44, 0xFD.
            const uint16_t v = uint16_t(node_value(x, y));
            frame[2 * size_t(x * MATRIX_Y_LINES + y)] = uint8_t(v & 0xFF);
            frame[2 * size_t(x * MATRIX_Y_LINES + y) + 1] = uint8_t(v >> 8);
        }
    return frame;
}

TEST(DeltaStream, ReportsInAnyOrderReassembleTheFrame) {
    std::vector<Report> reports = reports_of(frame_of_nodes());
    // Reversed, the short report 56 arrives first, so placement has to follow the sequence number
    // and not a running offset.
    std::reverse(reports.begin(), reports.end());
    uint8_t frame[DELTA_FRAME_BYTES] = {};
    for (const Report &r : reports)
        EXPECT_TRUE(delta_stream_place(r.data(), frame));
    for (int x = 0; x < MATRIX_X_LINES; ++x)
        for (int y = 0; y < MATRIX_Y_LINES; ++y)
            ASSERT_EQ(delta_frame_value(frame, x, y), node_value(x, y)) << x << "," << y;
}

TEST(DeltaStream, AReportWithAWrongIdOrSequenceIsLeftOut) {
    const std::vector<Report> reports = reports_of(frame_of_nodes());
    struct Case {
        uint8_t id, sequence;
    };
    // One wrong id with a valid sequence number, then the right id with the numbers just outside
    // 1..56 and the largest byte.
    for (const Case c : {Case{0x03, 1}, Case{0x02, 0}, Case{0x02, 57}, Case{0x02, 255}}) {
        // The payload stays that of a valid report and holds nonzero bytes, so a write made before
        // the header check would break the zero count below.
        Report r = reports[0];
        r[0] = c.id;
        r[1] = c.sequence;
        uint8_t frame[DELTA_FRAME_BYTES] = {};
        EXPECT_FALSE(delta_stream_place(r.data(), frame)) << int(c.id) << "/" << int(c.sequence);
        EXPECT_EQ(std::count(frame, frame + DELTA_FRAME_BYTES, 0), long(DELTA_FRAME_BYTES));
    }
}

TEST(DeltaStream, FirmwareVariantPicksTheFrameSet) {
    struct Case {
        uint8_t family, variant, version, build;
        int set;
    };
    // Rows 2 and 6 differ only in the family, rows 3 and 5 only in the variant, rows 4 and 5 only
    // in the build; each of these changes moves the result to or from set 0.
    const Case cases[] = {
        {0xA2, 0x00, 0x10, 0xAA, 0}, {0xA2, 0x00, 0x11, 0xAA, 1}, {0xA2, 0x00, 0x20, 0xAB, 2},
        {0xA2, 0x0B, 0x20, 0x01, 2}, {0xA2, 0x0B, 0x20, 0xAB, 0}, {0xA0, 0x00, 0x11, 0xAA, 0},
    };
    for (const Case &c : cases) {
        const InfoBlock info{c.family, c.variant, c.version, c.build, MATRIX_X_LINES, MATRIX_Y_LINES, 0};
        EXPECT_EQ(delta_firmware_variant(info), c.set)
            << std::hex << int(c.family) << " " << int(c.variant) << " " << int(c.version) << " " << int(c.build);
    }
}

}  // namespace
