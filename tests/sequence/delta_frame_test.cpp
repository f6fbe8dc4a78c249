// Reading one streamed delta frame through the real libusb: the bridge frames
// sent for each firmware, the placement of the 56 reports in the node grid,
// and the stream's faults.
#include "boardsim/model/delta_stream.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace quillfen;
using quillfen::testing::Station;
using boardsim::BoardConfig;

namespace {

using Frame = std::vector<uint8_t>;

// Fills a frame up to 64 bytes with zeros, so the tables need to list only the leading bytes while
// the comparison still covers the whole frame. A head longer than 64 bytes would be cut without
// notice.
Frame padded(std::initializer_list<uint8_t> head) {
    Frame bytes(head);
    bytes.resize(64, 0);
    return bytes;
}

// The ten frames of one reading cycle, as the bridge must receive them.
struct FirmwareCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    uint8_t variant, version, build;
    std::vector<Frame> frames;
};
// GoogleTest finds this by argument lookup and prints the case by its name instead of dumping the
// struct's bytes.
void PrintTo(const FirmwareCase &c, std::ostream *out) { *out << c.name; }

// Order counts as much as content, because the test compares by position. Three of the firmware
// cases below expect this table.
const std::vector<Frame> FRAMES_K0 = {
    padded({0x01, 0x86, 0x2F, 0x74, 0xE6}),
    padded({0x01, 0x51, 0x02, 0x3C, 0x7A, 0x01}),
    padded({0x01, 0x51, 0x02, 0x0C, 0xB6, 0x01}),
    padded({0x01, 0x51, 0x02, 0x3C, 0xB1, 0x02}),
    padded({0x01, 0x51, 0x02, 0x0E, 0xED, 0x02}),
    padded({0x01, 0x51, 0x02, 0x04, 0x6C, 0x01}),
    padded({0x01, 0x51, 0x03, 0x00, 0x2A, 0x01, 0x08}),
    padded({0x02, 0xE1}),
    padded({0x02, 0xE2, 0xBE, 0x00, 0x9C, 0x17}),
    padded({0x01, 0x88, 0x58, 0x02, 0x08, 0x1D, 0x01}),
};
// Differs from the first table in every frame but the eighth, and is expected for one firmware
// case only.
const std::vector<Frame> FRAMES_K1 = {
    padded({0x01, 0x86, 0xFB, 0x74, 0x22}),
    padded({0x01, 0x51, 0x02, 0x3C, 0xD5, 0x01}),
    padded({0x01, 0x51, 0x02, 0x0C, 0x11, 0x02}),
    padded({0x01, 0x51, 0x02, 0x3C, 0x1F, 0x03}),
    padded({0x01, 0x51, 0x02, 0x0E, 0x5B, 0x03}),
    padded({0x01, 0x51, 0x02, 0x04, 0xC7, 0x01}),
    padded({0x01, 0x51, 0x03, 0x00, 0x3C, 0x01, 0x08}),
    padded({0x02, 0xE1}),
    padded({0x02, 0xE2, 0xBE, 0x00, 0x9C, 0x16}),
    padded({0x01, 0x88, 0x58, 0x02, 0x08, 0x2F, 0x01}),
};
// Shares its first, eighth and ninth frames with the table above; the other seven differ. A change
// to one table therefore can't simply be copied to the next.
const std::vector<Frame> FRAMES_K2 = {
    padded({0x01, 0x86, 0xFB, 0x74, 0x22}),
    padded({0x01, 0x51, 0x02, 0x3C, 0xA1, 0x02}),
    padded({0x01, 0x51, 0x02, 0x22, 0xDD, 0x02}),
    padded({0x01, 0x51, 0x02, 0x3C, 0x29, 0x04}),
    padded({0x01, 0x51, 0x02, 0x0E, 0x65, 0x04}),
    padded({0x01, 0x51, 0x02, 0x04, 0x93, 0x02}),
    padded({0x01, 0x51, 0x03, 0x00, 0x60, 0x01, 0x08}),
    padded({0x02, 0xE1}),
    padded({0x02, 0xE2, 0xBE, 0x00, 0x9C, 0x16}),
    padded({0x01, 0x88, 0x58, 0x02, 0x08, 0x53, 0x01}),
};

class FirmwareFrames : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareFrames, OneCycleSendsTheFirmwaresTenFramesByteForByte) {
    const FirmwareCase &c = GetParam();
    BoardConfig config;
    config.controller.variant_id = c.variant;
    config.controller.version = c.version;
    config.controller.build = c.build;
    Station station(config);
    // The station has connected by now. Without a device the read below would fail for a reason
    // that has nothing to do with the frames.
    ASSERT_NE(station.context.Device(), nullptr);
    // Connecting may have put frames in the log already, so the cycle's own frames are counted
    // from here.
    const size_t before = station.board.board().out_log().size();

    ASSERT_EQ(station.context.ReadDeltaFrame(), RESULT_OK);

    const auto log = station.board.board().out_log();
    // Fatal, so that the loop can't index past the end of a log that is too short.
    ASSERT_EQ(log.size() - before, c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
        // Compares all 64 bytes, padding included, so stray bytes after the listed ones fail too.
        EXPECT_EQ(Frame(log[before + i].begin(), log[before + i].end()), c.frames[i])
            << "frame " << i + 1;
    }
    EXPECT_EQ(station.streams(), 1);
}

// No single field picks the table. v0B_20_AB shares variant and version with v0B_20_01, and
// version and build with v00_20_AB; both of those expect the third table, yet it expects the
// first.
INSTANTIATE_TEST_SUITE_P(
    ByFirmware, FirmwareFrames,
    ::testing::Values(FirmwareCase{"v00_10_AA", 0x00, 0x10, 0xAA, FRAMES_K0},
                      FirmwareCase{"v00_11_AA", 0x00, 0x11, 0xAA, FRAMES_K1},
                      FirmwareCase{"v00_20_AB", 0x00, 0x20, 0xAB, FRAMES_K2},
                      FirmwareCase{"v0B_20_01", 0x0B, 0x20, 0x01, FRAMES_K2},
                      FirmwareCase{"v00_12_AA", 0x00, 0x12, 0xAA, FRAMES_K0},
                      FirmwareCase{"v0B_20_AB", 0x0B, 0x20, 0xAB, FRAMES_K0}),
    [](const ::testing::TestParamInfo<FirmwareCase> &info) { return info.param.name; });

// The delta of node (x, y) that the board streamed in cycle `cycle`.
int16_t streamed(const BoardConfig &config, long cycle, int x, int y) {
    // A second model built from the same configuration gives the expected value, so it never
    // passes through the reading code under test.
    boardsim::DeltaStream model(config.stream, config.controller.matrix_x, config.controller.matrix_y);
    return model.frame(cycle)[size_t(x * MATRIX_Y_LINES + y)];
}

TEST(DeltaFrame, EveryNodeHoldsItsStreamedDelta) {
    BoardConfig config;
    Station station(config);
    // Cycle 0 has the finger down at node (1, 0); cycle 1 a little further on.
    for (long cycle = 0; cycle < 2; ++cycle) {
        // One read per turn of the loop keeps the board's cycle in step with the model's.
        ASSERT_EQ(station.context.ReadDeltaFrame(), RESULT_OK);
        boardsim::DeltaStream model(config.stream, config.controller.matrix_x, config.controller.matrix_y);
        const std::vector<int16_t> expected = model.frame(cycle);
        int touched = 0;
        for (int x = 0; x < MATRIX_X_LINES; ++x) {
            for (int y = 0; y < MATRIX_Y_LINES; ++y) {
                ASSERT_EQ(station.context.nodeGrid[x][y], expected[size_t(x * MATRIX_Y_LINES + y)])
                    << "cycle " << cycle << " node " << x << "," << y;
                // A touch shows as a negative delta. Counting nodes below -10 makes sure the frame
                // held a finger; a grid left at zero could otherwise match a flat frame.
                touched += expected[size_t(x * MATRIX_Y_LINES + y)] < -10;
            }
        }
        EXPECT_GT(touched, 0);
    }
}

TEST(DeltaFrame, AReportWithAnotherFirstByteLeavesItsPartOfTheFrameAtZero) {
    BoardConfig config;
    config.stream.bad_report = 10;  // frame bytes 539..598
    Station station(config);
    // The read still reports success, so the lost part shows only in the grid.
    ASSERT_EQ(station.context.ReadDeltaFrame(), RESULT_OK);
    // The gap starts and ends in the middle of a value. Byte 539 is the high half of value 269 and
    // byte 598 the low half of value 299, so those two lose one byte each and values 270 to 298
    // lose both.
    auto lost = [](int byte) { return byte >= 539 && byte <= 598; };
    for (int value = 0; value < MATRIX_NODES; ++value) {
        const int x = value / MATRIX_Y_LINES, y = value % MATRIX_Y_LINES;
        // Made unsigned so that the shift below yields the plain high byte of a negative delta.
        const uint16_t raw = uint16_t(streamed(config, 0, x, y));
        const uint8_t low = lost(2 * value) ? 0 : uint8_t(raw);
        const uint8_t high = lost(2 * value + 1) ? 0 : uint8_t(raw >> 8);
        // Joins the halves low byte first. A streamed -2 is 0xFFFE: with its high byte lost it
        // reads 254, with its low byte lost -256.
        EXPECT_EQ(station.context.nodeGrid[x][y], int16_t(uint16_t(low | high << 8))) << value;
    }
    // The skipped report still counted among the 56: the next cycle lines up.
    EXPECT_EQ(station.context.ReadDeltaFrame(), RESULT_OK);
    EXPECT_EQ(station.streams(), 2);
}

TEST(DeltaFrame, AStreamThatStopsEndsWithTheHostsTimeOut) {
    BoardConfig config;
    // 16 of the 56 reports never come. The read must give up with a time-out and not pass the
    // short frame off as whole.
    config.stream.reports_per_stream = 40;
    Station station(config);
    EXPECT_EQ(station.context.ReadDeltaFrame(), RESULT_TIMEOUT);
}

// A controller matrix larger than the node grid is refused before any
// traffic, and a diagnostic frame larger than the frame copy before any page.
struct OversizeCase {
    const char *name;
    uint8_t x, y;
};
void PrintTo(const OversizeCase &c, std::ostream *out) { *out << c.name; }
class OversizedMatrix : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(OversizedMatrix, IsRefusedWithoutWritingPastTheGrid) {
    BoardConfig config;
    config.controller.matrix_x = GetParam().x;
    config.controller.matrix_y = GetParam().y;
    // With false the test makes the connection itself. It must succeed, which shows that the size
    // is refused on reading and not on connecting.
    Station station(config, false);
    ASSERT_EQ(station.context.Connect(), RESULT_OK);
    // Both counts are taken after Connect, so its own traffic doesn't enter the comparison.
    const long outBefore = station.board.exchanges();
    const long pagesBefore = station.board.board().with_controller(
        [](boardsim::Controller &c) { return c.counters().page_reads; });

    EXPECT_EQ(station.context.ReadDeltaFrame(), RESULT_NO_MEMORY);
    // Checked before ReadRawData is called, because that call is held only to reading no page, not
    // to sending nothing.
    EXPECT_EQ(station.board.exchanges(), outBefore);
    EXPECT_EQ(station.context.ReadRawData(), RESULT_NO_MEMORY);
    EXPECT_EQ(station.board.board().with_controller(
                  [](boardsim::Controller &c) { return c.counters().page_reads; }),
              pagesBefore);
    // Neither refused read may leave anything in the grid, not even the part that would have
    // fitted.
    for (int x = 0; x < MATRIX_X_LINES; ++x)
        for (int y = 0; y < MATRIX_Y_LINES; ++y)
            ASSERT_EQ(station.context.nodeGrid[x][y], 0);
}

// The first two cases go one line over 32 by 52 on one side each, the third goes over on both. A
// check of X alone would let y53 through, and a check of Y alone x33.
INSTANTIATE_TEST_SUITE_P(Refused, OversizedMatrix,
                         ::testing::Values(OversizeCase{"x33", 33, 52}, OversizeCase{"y53", 32, 53},
                                           OversizeCase{"x40y60", 40, 60}),
                         [](const ::testing::TestParamInfo<OversizeCase> &info) {
                             return info.param.name;
                         });

}  // namespace
