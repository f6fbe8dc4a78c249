// The simulated bridge's delta stream on its own: the finger covers the panel
// within one pass, dead nodes never read as touched, and the 56 reports lay
// the frame out as the station reads it.
#include "boardsim/model/delta_stream.h"

#include <gtest/gtest.h>

#include <vector>

using boardsim::DeltaStream;
using boardsim::DeltaStreamConfig;
using boardsim::PANEL_X_LINES;
using boardsim::PANEL_Y_LINES;

namespace {

// The cycle (from 1) by which every node has read below -10, or 0 if some
// node never did within `cycles`; `touched` gets each node's state.
long cycles_to_cover(const DeltaStream &stream, long cycles, std::vector<bool> *touched) {
    touched->assign(DeltaStream::FRAME_VALUES, false);
    for (long cycle = 0; cycle < cycles; ++cycle) {
        const std::vector<int16_t> frame = stream.frame(cycle);
        bool all = true;
        for (int x = 0; x < PANEL_X_LINES; ++x) {
            for (int y = 0; y < PANEL_Y_LINES; ++y) {
                const size_t at = size_t(x * PANEL_Y_LINES + y);
                if (frame[at] < -10)
                    (*touched)[at] = true;
                all = all && (*touched)[at];
            }
        }
        if (all)
            return cycle + 1;
    }
    return 0;
}

class FingerRadius : public ::testing::TestWithParam<int> {};

TEST_P(FingerRadius, OnePassTouchesEveryNode) {
    DeltaStreamConfig config;
    config.finger_radius = GetParam();
    const DeltaStream stream(config);
    std::vector<bool> touched;
    const long covered = cycles_to_cover(stream, stream.cycles_per_pass(), &touched);
    EXPECT_GT(covered, 0);
    EXPECT_LE(covered, stream.cycles_per_pass());
}

INSTANTIATE_TEST_SUITE_P(Radii, FingerRadius, ::testing::Values(2, 3, 4, 5, 8, 16));

TEST(DeltaStreamModel, TheDefaultFingerTakesAboutSixteenSecondsOfAFullSpeedLink) {
    const DeltaStream stream(DeltaStreamConfig{});
    EXPECT_EQ(stream.cycles_per_pass(), 216);  // 8 lanes of 27 positions
    // One cycle: 10 exchanges (2 reports each) and 56 streamed reports at 1 ms each.
    const double seconds = stream.cycles_per_pass() * (10 * 2 + 56) / 1000.0;
    EXPECT_GE(seconds, 10.0);
    EXPECT_LE(seconds, 20.0);
}

TEST(DeltaStreamModel, ADeadRegionNeverReadsBelowMinus10AndTheRestIsCovered) {
    DeltaStreamConfig config;
    config.dead_regions = {{10, 12, 20, 25}};
    const DeltaStream stream(config);
    std::vector<bool> touched;
    EXPECT_EQ(cycles_to_cover(stream, 3 * stream.cycles_per_pass(), &touched), 0);
    bool reachedMinus10 = false;
    for (long cycle = 0; cycle < stream.cycles_per_pass(); ++cycle) {
        const std::vector<int16_t> frame = stream.frame(cycle);
        for (int x = 10; x <= 12; ++x)
            for (int y = 20; y <= 25; ++y) {
                EXPECT_GE(frame[size_t(x * PANEL_Y_LINES + y)], -10);
                reachedMinus10 = reachedMinus10 || frame[size_t(x * PANEL_Y_LINES + y)] == -10;
            }
    }
    EXPECT_TRUE(reachedMinus10);  // -10 itself is no touch
    for (int x = 0; x < PANEL_X_LINES; ++x)
        for (int y = 0; y < PANEL_Y_LINES; ++y)
            EXPECT_EQ(touched[size_t(x * PANEL_Y_LINES + y)], !(x >= 10 && x <= 12 && y >= 20 && y <= 25));
}

TEST(DeltaStreamModel, TheStreamCarriesTheFrameInFiftySixReports) {
    DeltaStream stream(DeltaStreamConfig{});
    const std::vector<int16_t> deltas = stream.frame(0);
    uint8_t command[64] = {0x02, 0xE1};
    const std::vector<boardsim::InReport> replies = stream.on_command(command);
    ASSERT_EQ(replies.size(), 57u);
    EXPECT_EQ(replies[0].data[0], 0x02);
    EXPECT_EQ(replies[0].data[1], 0xE1);

    std::vector<uint8_t> frame;
    for (int s = 1; s <= 56; ++s) {
        const std::vector<uint8_t> &r = replies[size_t(s)].data;
        ASSERT_EQ(r.size(), 64u);
        EXPECT_EQ(r[0], 0x02);
        EXPECT_EQ(r[1], s);
        const size_t first = s == 1 ? 5 : 4;
        const size_t last = s == 56 ? 32 : 63;
        frame.insert(frame.end(), r.begin() + long(first), r.begin() + long(last) + 1);
    }
    ASSERT_EQ(frame.size(), 3328u);
    for (size_t i = 0; i < deltas.size(); ++i)
        ASSERT_EQ(int16_t(uint16_t(frame[2 * i] | frame[2 * i + 1] << 8)), deltas[i]) << i;
    EXPECT_EQ(stream.streams(), 1);

    // The other streaming commands are acknowledged with one report each.
    for (uint8_t other : {0x86, 0x88}) {
        uint8_t frameOther[64] = {0x01, other};
        EXPECT_EQ(stream.on_command(frameOther).size(), 1u);
    }
    uint8_t e2[64] = {0x02, 0xE2};
    EXPECT_EQ(stream.on_command(e2).size(), 1u);
    EXPECT_EQ(stream.streams(), 1);
}

}  // namespace
