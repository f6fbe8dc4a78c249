// The station's shared record against the emulated board: its connect keeps
// the first scan's connection and replaces the device, it lets go of the bridge
// when it goes, its node grid starts empty, and a failed reading cycle leaves
// the link in step.
#include "access/registers.h"
#include "sequence/station_context.h"
#include "tests/support/emulated_board.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillfen;
using boardsim::BoardConfig;
using boardsim::TransferFault;
using quillfen::testing::default_connect_exchanges;
using quillfen::testing::EmulatedBoard;

TEST(StationConnect, ReplacedDeviceIsClosedAndFailedConnectLeavesNoDevice) {
    EmulatedBoard board;
    StationContext station;
    ASSERT_EQ(station.Connect(), RESULT_OK);
    ConnectionInfo *kept = station.Connection();
    ASSERT_NE(kept, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(station.Connect(), RESULT_OK);
        EXPECT_EQ(station.Connection(), kept);
        EXPECT_EQ(kept->ref_count, 2);  // the station's and the one live device's
    }
    board.usb().unplug();
    EXPECT_EQ(station.Connect(), RESULT_NO_DEVICE);
    EXPECT_EQ(station.Device(), nullptr);
    EXPECT_EQ(kept->ref_count, 1);
    board.usb().replug();
    EXPECT_EQ(station.Connect(), RESULT_OK);
    EXPECT_EQ(station.Device()->info->family_id, 0xA2);
}

// A record that goes closes its device and context: their interface claims
// would refuse the bridge to the next connection.
TEST(StationConnect, ARecordThatGoesLetsGoOfTheBridge) {
    EmulatedBoard board;
    for (int i = 0; i < 3; ++i) {
        StationContext station;
        ASSERT_EQ(station.Connect(), RESULT_OK) << "station " << i;
        EXPECT_EQ(station.Connection()->ref_count, 2);
    }
}

TEST(StationContextGrid, StartsAtZeroAnd32By52) {
    StationContext station;
    EXPECT_EQ(station.Device(), nullptr);
    EXPECT_EQ(station.nodeGrid.shape()[0], 32u);
    EXPECT_EQ(station.nodeGrid.shape()[1], 52u);
    for (size_t i = 0; i < station.nodeGrid.num_elements(); ++i)
        ASSERT_EQ(station.nodeGrid.data()[i], 0);
}

// A short reply to the stream command fails the reading cycle and leaves the
// rest of the stream queued; the cycle drains it, so the very next exchange
// on the same link reads its own reply.
TEST(Drain, FailedStreamLeavesTheLinkInStep) {
    const long connect = default_connect_exchanges();
    BoardConfig config;
    // Step 8 of the first reading cycle: 0x02 0xE1.
    config.faults = {{connect + 8, TransferFault::Kind::ShortReply}};
    EmulatedBoard board(config);
    StationContext station;
    ASSERT_EQ(station.Connect(), RESULT_OK);
    EXPECT_EQ(station.ReadDeltaFrame(), RESULT_IO);
    EXPECT_EQ(board.exchanges(), connect + 8);
    std::vector<uint8_t> header(7);
    ASSERT_EQ(touch_read_registers(station.Device(), header.data(), 0, header.size()), RESULT_OK);
    std::vector<uint8_t> info = board.board().with_controller([](auto &ctl) { return ctl.info_block(); });
    info.resize(7);
    EXPECT_EQ(header, info);
    EXPECT_EQ(station.ReadDeltaFrame(), RESULT_OK);
}

// The station connects after every one of hundreds of replugs, past the
// point where device numbers wrap from 127 to the lowest free one.
TEST(StationConnect, HundredsOfReplugs) {
    EmulatedBoard board;
    StationContext station;
    ASSERT_EQ(station.Connect(), RESULT_OK);
    for (int i = 0; i < 140; ++i) {
        board.usb().unplug();
        board.usb().replug();
        ASSERT_EQ(station.Connect(), RESULT_OK) << "replug " << i << ", device number " << board.usb().devnum();
    }
}
