// The bridge link and the connect sequence through the real libusb against
// the emulated board: frame layouts, chunking, wrap-around, faults.
#include "access/device.h"
#include "boardsim/board.h"
#include "sequence/station_context.h"
#include "tests/support/connected_device.h"
#include "tests/support/emulated_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quillfen;
using boardsim::BoardConfig;
using boardsim::TransferFault;
using Kind = TransferFault::Kind;
using quillfen::testing::Connected;
using quillfen::testing::EmulatedBoard;

namespace {

size_t default_info_bytes() {
    return boardsim::Controller().info_block().size();
}

long chunks(size_t bytes) { return long((bytes + 57) / 58); }

std::vector<uint8_t> frame(std::initializer_list<uint8_t> head) {
    std::vector<uint8_t> bytes(head);
    bytes.resize(64, 0);
    return bytes;
}

const std::vector<uint8_t> &as_vector(const std::vector<uint8_t> &report) { return report; }

}  // namespace

TEST(Connect, HealthyBoardReadsIdentityWithTheExpectedExchanges) {
    EmulatedBoard board;
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    ASSERT_NE(c.device, nullptr);
    EXPECT_EQ(c.context.found_count, 1);
    EXPECT_EQ(c.device->info->family_id, 0xA2);
    EXPECT_EQ(c.device->info->matrix_x_size, 32);
    EXPECT_EQ(c.device->info->matrix_y_size, 52);
    EXPECT_EQ(c.device->link.report_size, 64);
    EXPECT_EQ(c.device->link.interface_number, 1);
    EXPECT_EQ(c.device->info_raw, board.board().with_controller([](auto &ctl) { return ctl.info_block(); }));
    // One exchange for the 7 identification bytes, then the whole block in 58-byte chunks.
    EXPECT_EQ(board.exchanges(), 1 + chunks(default_info_bytes()));
    auto log = board.board().out_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(as_vector(log[0]), frame({0x01, 0x51, 0x02, 0x07, 0x00, 0x00}));
    EXPECT_EQ(as_vector(log[1]), frame({0x01, 0x51, 0x02, 58, 0x00, 0x00}));
    EXPECT_EQ(c.device->report_id_count, 24);  // the default layout's ids, id 0 included
    EXPECT_EQ(c.device->report_ids[c.device->report_id_count - 1].object_type, 62);
}

TEST(Registers, FramesChunksAndWrapAround) {
    EmulatedBoard board;
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    auto &b = board.board();

    // A read of 59 bytes takes two exchanges: 58 bytes, then 1.
    b.with_controller([](auto &ctl) { for (int i = 0; i < 70; ++i) ctl.poke(uint16_t(0x1000 + i), uint8_t(i * 3)); });
    long before = board.exchanges();
    uint8_t data[70] = {};
    ASSERT_EQ(touch_read_registers(c.device, data, 0x1000, 59), RESULT_OK);
    EXPECT_EQ(board.exchanges() - before, 2);
    for (int i = 0; i < 59; ++i)
        ASSERT_EQ(data[i], uint8_t(i * 3)) << i;
    auto log = b.out_log();
    EXPECT_EQ(as_vector(log[log.size() - 2]), frame({0x01, 0x51, 0x02, 58, 0x00, 0x10}));
    EXPECT_EQ(as_vector(log.back()), frame({0x01, 0x51, 0x02, 1, 0x3A, 0x10}));

    // A write is cut into 58-byte chunks; each frame carries n + 2, 0, the address, the data.
    std::vector<uint8_t> source(130);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(0xA0 + i);
    before = board.exchanges();
    ASSERT_EQ(touch_write_registers(c.device, source.data(), 0x2000, source.size()), RESULT_OK);
    EXPECT_EQ(board.exchanges() - before, 3);
    log = b.out_log();
    std::vector<uint8_t> last = frame({0x01, 0x51, 14 + 2, 0x00, 0x74, 0x20});
    std::memcpy(last.data() + 6, source.data() + 116, 14);
    EXPECT_EQ(as_vector(log.back()), last);
    b.with_controller([&](auto &ctl) {
        for (size_t i = 0; i < source.size(); ++i)
            ASSERT_EQ(ctl.peek(uint16_t(0x2000 + i)), source[i]) << i;
    });

    // A write of 10 bytes at 0xFFFC puts its last 6 bytes at 0x0000 to 0x0005.
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(touch_write_registers(c.device, ten, 0xFFFC, 10), RESULT_OK);
    EXPECT_EQ(as_vector(b.out_log().back()),
              frame({0x01, 0x51, 12, 0x00, 0xFC, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    b.with_controller([](auto &ctl) {
        EXPECT_EQ(ctl.peek(0xFFFF), 4);
        EXPECT_EQ(ctl.peek(0x0000), 5);
        EXPECT_EQ(ctl.peek(0x0005), 10);
    });

    // The address of the next chunk wraps from 0xFFFF to 0x0000.
    ASSERT_EQ(touch_read_registers(c.device, data, 0xFFF0, 70), RESULT_OK);
    EXPECT_EQ(as_vector(b.out_log().back()), frame({0x01, 0x51, 0x02, 12, 0x2A, 0x00}));

    // Zero bytes: no traffic.
    before = board.exchanges();
    EXPECT_EQ(touch_read_registers(c.device, data, 0x1000, 0), RESULT_OK);
    EXPECT_EQ(touch_write_registers(c.device, data, 0x1000, 0), RESULT_OK);
    EXPECT_EQ(board.exchanges(), before);
}

TEST(Registers, ClosedLinkFailsWithoutTraffic) {
    EmulatedBoard board;
    TouchDevice closed{};
    uint8_t data[4] = {};
    size_t taken = 0;
    EXPECT_EQ(touch_read_registers(&closed, data, 0, 0), RESULT_OK);
    EXPECT_EQ(touch_write_registers(&closed, data, 0, 0), RESULT_OK);
    EXPECT_EQ(touch_read_registers(&closed, data, 0, 4), RESULT_NO_DEVICE);
    EXPECT_EQ(touch_write_registers(&closed, data, 0, 4), RESULT_NO_DEVICE);
    EXPECT_EQ(bridge_read_chunk(&closed, data, 0, 4, &taken), RESULT_NO_DEVICE);
    EXPECT_EQ(board.exchanges(), 0);
}

TEST(Registers, BridgeStatusIsCheckedPerDirection) {
    struct Case {
        Kind kind;
        bool write;
        int expected;
    } cases[] = {
        {Kind::ZeroStatus, true, RESULT_IO},   // a write answered with the read status
        {Kind::BadStatus, true, RESULT_IO},
        {Kind::BadStatus, false, RESULT_IO},
        {Kind::ZeroStatus, false, RESULT_OK},
    };
    long connect_exchanges = 1 + chunks(default_info_bytes());
    for (const Case &tc : cases) {
        BoardConfig config;
        config.faults = {{connect_exchanges + 1, tc.kind}};
        EmulatedBoard board(config);
        Connected c;
        ASSERT_EQ(c.result, RESULT_OK);
        uint8_t data[4] = {1, 2, 3, 4};
        int result = tc.write ? touch_write_registers(c.device, data, 0x300, 4)
                              : touch_read_registers(c.device, data, 0x300, 4);
        EXPECT_EQ(result, tc.expected) << int(tc.kind) << " write=" << tc.write;
    }
}

// Every fault of the bridge and the information block gives its code, with no
// crash or hang; the device is handed out once the bridge is open.
TEST(Connect, FaultsGiveTheirCodes) {
    struct Case {
        const char *name;
        void (*change)(BoardConfig &);
        int expected;
        bool device_handed_out;
    } cases[] = {
        {"no bridge", [](BoardConfig &c) { c.present = false; }, RESULT_NO_DEVICE, false},
        {"other accepted product", [](BoardConfig &c) { c.usb.product_id = 0x2126; }, RESULT_NO_DEVICE, false},
        {"manufacturer case", [](BoardConfig &c) { c.usb.manufacturer = "KESTROVA"; }, RESULT_NO_DEVICE, false},
        {"product trailing text", [](BoardConfig &c) { c.usb.product = "Kestrova Touch Control 2"; }, RESULT_NO_DEVICE, false},
        {"manufacturer unreadable", [](BoardConfig &c) { c.usb.manufacturer.reset(); }, RESULT_NO_DEVICE, false},
        {"product unreadable", [](BoardConfig &c) { c.usb.product.reset(); }, RESULT_NO_DEVICE, false},
        {"packet size 6", [](BoardConfig &c) { c.usb.max_packet_size0 = 6; }, RESULT_NO_DEVICE, false},
        {"short reply", [](BoardConfig &c) { c.faults = {{2, Kind::ShortReply}}; }, RESULT_IO, true},
        {"short send", [](BoardConfig &c) { c.faults = {{1, Kind::ShortSend}}; }, RESULT_IO, true},
        {"I/O error", [](BoardConfig &c) { c.faults = {{1, Kind::IoError}}; }, RESULT_IO, true},
        {"stall", [](BoardConfig &c) { c.faults = {{2, Kind::Stall}}; }, RESULT_IO, true},
        {"no reply", [](BoardConfig &c) { c.faults = {{2, Kind::NoReply}}; }, RESULT_TIMEOUT, true},
        {"bad status", [](BoardConfig &c) { c.faults = {{1, Kind::BadStatus}}; }, RESULT_IO, true},
        {"unplug at transfer 3", [](BoardConfig &c) { c.unplug_at_transfer = 3; }, RESULT_NO_DEVICE, true},
        {"bad checksum", [](BoardConfig &c) { c.controller.corrupt_checksum = true; }, RESULT_CHECKSUM, true},
        {"zero information block", [](BoardConfig &c) { c.controller.zero_info_block = true; }, RESULT_IO, true},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        BoardConfig config;
        tc.change(config);
        EmulatedBoard board(config);
        Connected c;
        EXPECT_EQ(c.result, tc.expected);
        EXPECT_EQ(c.device != nullptr, tc.device_handed_out);
    }
}

TEST(Connect, OtherAcceptedProductIsFoundByTheScanButNotOpened) {
    BoardConfig config;
    config.usb.product_id = 0x2126;
    EmulatedBoard board(config);
    Connected c;
    EXPECT_EQ(c.result, RESULT_NO_DEVICE);
    EXPECT_EQ(c.context.found_count, 1);
    ASSERT_NE(c.connection, nullptr);
    EXPECT_EQ(c.connection->ref_count, 1);  // the failed device gave its reference back
}

TEST(Connect, PacketSizeSetsTheChunk) {
    struct Case {
        uint8_t packet_size;
        size_t chunk;
    } cases[] = {{8, 2}, {32, 26}, {64, 58}};
    for (const Case &tc : cases) {
        BoardConfig config;
        config.usb.max_packet_size0 = tc.packet_size;
        EmulatedBoard board(config);
        Connected c;
        ASSERT_EQ(c.result, RESULT_OK) << int(tc.packet_size);
        EXPECT_EQ(bridge_chunk_bytes(&c.device->link), tc.chunk);
        size_t info = default_info_bytes();
        EXPECT_EQ(board.exchanges(), long((7 + tc.chunk - 1) / tc.chunk + (info + tc.chunk - 1) / tc.chunk));
    }
}

TEST(Connect, PacketSizeAbove64IsCappedAt58) {
    BridgeLink link{};
    link.report_size = 255;
    EXPECT_EQ(bridge_chunk_bytes(&link), 58u);
    link.report_size = 7;
    EXPECT_EQ(bridge_chunk_bytes(&link), 1u);
    link.report_size = 0;
    EXPECT_EQ(bridge_chunk_bytes(&link), 0u);
}

TEST(Connect, KeptConnectionInfoSkipsTheScan) {
    EmulatedBoard board;
    Connected first;
    ASSERT_EQ(first.result, RESULT_OK);
    touch_free_device(first.device);
    first.device = nullptr;
    AccessContext context{};
    TouchDevice *device = nullptr;
    EXPECT_EQ(touch_connect(&context, &device, &first.connection), RESULT_OK);
    EXPECT_EQ(context.usb_context, nullptr);  // no scan, no context of its own
    EXPECT_EQ(context.found_count, 0);
    EXPECT_EQ(first.connection->ref_count, 2);
    touch_free_device(device);
    EXPECT_EQ(first.connection->ref_count, 1);
}

TEST(StationConnect, ReplacedDeviceIsClosedAndFailedConnectLeavesNoDevice) {
    EmulatedBoard board;
    StationContext station;
    ASSERT_EQ(station.Connect(), RESULT_OK);
    ConnectionInfo *kept = station.connection;
    ASSERT_NE(kept, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(station.Connect(), RESULT_OK);
        EXPECT_EQ(station.connection, kept);
        EXPECT_EQ(kept->ref_count, 2);  // the station's and the one live device's
    }
    board.usb().unplug();
    EXPECT_EQ(station.Connect(), RESULT_NO_DEVICE);
    EXPECT_EQ(station.device, nullptr);
    EXPECT_EQ(kept->ref_count, 1);
    board.usb().replug();
    EXPECT_EQ(station.Connect(), RESULT_OK);
    EXPECT_EQ(station.device->info->family_id, 0xA2);
    // The station never closes its connection (a detached worker may still use
    // it at exit); this test releases what it made.
    station.Disconnect();
    connection_release(station.connection);
}

TEST(StationContextGrid, StartsAtZeroAnd32By52) {
    StationContext station;
    EXPECT_EQ(station.device, nullptr);
    EXPECT_EQ(station.nodeGrid.shape()[0], 32u);
    EXPECT_EQ(station.nodeGrid.shape()[1], 52u);
    for (size_t i = 0; i < station.nodeGrid.num_elements(); ++i)
        ASSERT_EQ(station.nodeGrid.data()[i], 0);
}
