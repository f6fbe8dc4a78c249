// The bridge link and the connect sequence through the real libusb against
// the emulated board: frame layouts, chunking, wrap-around, faults.
#include "access/bridge.h"
#include "access/registers.h"
#include "boardsim/model/board.h"
#include "tests/support/connected_device.h"
#include "tests/support/emulated_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace quillfen;
using boardsim::BoardConfig;
using boardsim::TransferFault;
using Kind = TransferFault::Kind;
using quillfen::testing::Connected;
using quillfen::testing::default_connect_exchanges;
using quillfen::testing::EmulatedBoard;

namespace {

size_t default_info_bytes() {
    return boardsim::Controller().info_block().size();
}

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
    EXPECT_EQ(board.exchanges(), default_connect_exchanges());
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
        ResultCode expected;
    } cases[] = {
        {Kind::ZeroStatus, true, RESULT_IO},   // a write answered with the read status
        {Kind::BadStatus, true, RESULT_IO},
        {Kind::BadStatus, false, RESULT_IO},
        {Kind::ZeroStatus, false, RESULT_OK},
    };
    long connect_exchanges = default_connect_exchanges();
    for (const Case &tc : cases) {
        BoardConfig config;
        config.faults = {{connect_exchanges + 1, tc.kind}};
        EmulatedBoard board(config);
        Connected c;
        ASSERT_EQ(c.result, RESULT_OK);
        uint8_t data[4] = {1, 2, 3, 4};
        ResultCode result = tc.write ? touch_write_registers(c.device, data, 0x300, 4)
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
        ResultCode expected;
        bool device_handed_out;
    } cases[] = {
        {"no bridge", [](BoardConfig &c) { c.present = false; }, RESULT_NO_DEVICE, false},
        {"other accepted product", [](BoardConfig &c) { c.usb.product_id = 0x2126; }, RESULT_NO_DEVICE, false},
        {"manufacturer case", [](BoardConfig &c) { c.usb.manufacturer = "KESTROVA"; }, RESULT_NO_DEVICE, false},
        {"product trailing text", [](BoardConfig &c) { c.usb.product = "Kestrova Touch Control 2"; }, RESULT_NO_DEVICE, false},
        {"manufacturer unreadable", [](BoardConfig &c) { c.usb.manufacturer.reset(); }, RESULT_NO_DEVICE, false},
        {"product unreadable", [](BoardConfig &c) { c.usb.product.reset(); }, RESULT_NO_DEVICE, false},
        {"packet size 6", [](BoardConfig &c) { c.usb.max_packet_size0 = 6; }, RESULT_NO_DEVICE, false},
        // The strings are read at the fixed indexes 1 and 2, whatever the
        // device descriptor's iManufacturer and iProduct say.
        {"strings at indexes 3 and 4",
         [](BoardConfig &c) { c.usb.manufacturer_index = 3, c.usb.product_index = 4; }, RESULT_NO_DEVICE, false},
        {"string indexes swapped",
         [](BoardConfig &c) { c.usb.manufacturer_index = 2, c.usb.product_index = 1; }, RESULT_NO_DEVICE, false},
        {"short reply", [](BoardConfig &c) { c.faults = {{2, Kind::ShortReply}}; }, RESULT_IO, true},
        {"short send", [](BoardConfig &c) { c.faults = {{1, Kind::ShortSend}}; }, RESULT_IO, true},
        {"I/O error", [](BoardConfig &c) { c.faults = {{1, Kind::IoError}}; }, RESULT_IO, true},
        {"stall", [](BoardConfig &c) { c.faults = {{2, Kind::Stall}}; }, RESULT_IO, true},
        {"no reply", [](BoardConfig &c) { c.faults = {{2, Kind::NoReply}}; }, RESULT_TIMEOUT, true},
        {"bad status", [](BoardConfig &c) { c.faults = {{1, Kind::BadStatus}}; }, RESULT_IO, true},
        {"unplug at transfer 3", [](BoardConfig &c) { c.unplug_at_transfer = 3; }, RESULT_NO_DEVICE, true},
        {"bad checksum", [](BoardConfig &c) { c.controller.corrupt_checksum = true; }, RESULT_CHECKSUM, true},
        // A controller that resets into another layout between the two reads
        // of its block: one object fewer would put the checksum inside the
        // table, one more past the bytes read.
        {"object count drops between the reads",
         [](BoardConfig &c) { c.controller.object_count_after_first_read = int(c.controller.objects.size()) - 1; },
         RESULT_IO, true},
        {"object count grows between the reads",
         [](BoardConfig &c) { c.controller.object_count_after_first_read = int(c.controller.objects.size()) + 1; },
         RESULT_IO, true},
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
        if (c.device != nullptr && config.controller.object_count_after_first_read >= 0) {
            EXPECT_EQ(c.device->info, nullptr);
        }
        // A refused bridge is handed back to the HID driver.
        if (!tc.device_handed_out && config.present) {
            EXPECT_EQ(board.usb().driver(0), "usbhid");
        }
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

// ---- the link's interfaces and the kernel's HID driver ----------------------

// The open link holds both interfaces; closing it gives both back to the HID
// driver (libusb re-attaches a driver only on release).
TEST(Link, ClosingHandsBothInterfacesBackToTheHidDriver) {
    EmulatedBoard board;
    {
        Connected c;
        ASSERT_EQ(c.result, RESULT_OK);
        EXPECT_EQ(board.usb().driver(0), "usbfs");
        EXPECT_EQ(board.usb().driver(1), "usbfs");
    }
    EXPECT_EQ(board.usb().driver(0), "usbhid");
    EXPECT_EQ(board.usb().driver(1), "usbhid");
}

// Every exchange makes sure interface 1 is claimed, even when it was given up
// in between.
TEST(Link, ExchangeTakesTheReportInterfaceBack) {
    EmulatedBoard board;
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    ASSERT_EQ(libusb_release_interface(c.device->link.usb_handle, 1), 0);
    EXPECT_EQ(board.usb().driver(1), "usbhid");
    uint8_t header[7] = {};
    ASSERT_EQ(touch_read_registers(c.device, header, 0, sizeof header), RESULT_OK);
    EXPECT_EQ(header[0], 0xA2);
    EXPECT_EQ(board.usb().driver(1), "usbfs");
}

// ---- exchange limits ---------------------------------------------------------

TEST(Exchange, CommandLongerThan64BytesIsRefusedWithoutTraffic) {
    EmulatedBoard board;
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    const boardsim::UsbfsCounters before = board.usb().counters();
    uint8_t command[65] = {0x01, 0x51, 0x02, 0x07};
    uint8_t reply[REPORT_BYTES];
    EXPECT_EQ(bridge_exchange(c.device, command, sizeof command, reply), RESULT_INVALID_PARAM);
    const boardsim::UsbfsCounters after = board.usb().counters();
    EXPECT_EQ(after.out_transfers, before.out_transfers);
    EXPECT_EQ(after.in_transfers + after.in_cancelled, before.in_transfers + before.in_cancelled);
    EXPECT_EQ(after.control_transfers, before.control_transfers);
    // 64 bytes is still a command.
    EXPECT_EQ(bridge_exchange(c.device, command, REPORT_BYTES, reply), RESULT_OK);
}

// A bridge that answers nothing: the exchange gives up after its 2000 ms
// transfer time-out, not at once and not much later.
TEST(Exchange, UnansweredReportTimesOutAfterTwoSeconds) {
    BoardConfig config;
    config.faults = {{default_connect_exchanges() + 1, Kind::NoReply}};
    EmulatedBoard board(config);
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    uint8_t data[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(touch_read_registers(c.device, data, 0, sizeof data), RESULT_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1990));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
}

// The bridge sees the bytes the host sent: a short OUT report shows as short.
TEST(Exchange, BridgeLogKeepsAShortSendShort) {
    EmulatedBoard board;
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    uint8_t report[10] = {0x01, 0x51, 0x02, 0x01};
    int sent = 0;
    ASSERT_EQ(libusb_interrupt_transfer(c.device->link.usb_handle, BRIDGE_EP_OUT, report, sizeof report, &sent,
                                        BRIDGE_TIMEOUT_MS),
              0);
    EXPECT_EQ(board.board().out_log().back(), std::vector<uint8_t>(report, report + sizeof report));
}

// ---- draining a link that is out of step ---------------------------------------

// Queues `streams` delta streams in the bridge without reading them (each
// exchange takes one report back).
void leave_streams_queued(TouchDevice *device, int streams) {
    const uint8_t stream[] = {0x02, 0xE1};
    uint8_t reply[REPORT_BYTES];
    for (int i = 0; i < streams; ++i)
        ASSERT_EQ(bridge_exchange(device, stream, sizeof stream, reply), RESULT_OK);
}

// A link closed in the middle of a stream leaves its reports in the bridge;
// the next open drops them, with no OUT report, so the connect reads its own
// replies.
TEST(Drain, StaleReportsAreDroppedWhenALinkOpens) {
    EmulatedBoard board;
    {
        Connected first;
        ASSERT_EQ(first.result, RESULT_OK);
        leave_streams_queued(first.device, 1);
    }
    const long before = board.exchanges();
    Connected second;
    ASSERT_EQ(second.result, RESULT_OK);
    EXPECT_EQ(board.exchanges() - before, default_connect_exchanges());
    EXPECT_EQ(second.device->info_raw, board.board().with_controller([](auto &ctl) { return ctl.info_block(); }));
}

// The drain stops when a read finds nothing, and after BRIDGE_DRAIN_LIMIT
// reports even if the bridge has more; it sends nothing.
TEST(Drain, IsBoundedAndSendsNothing) {
    EmulatedBoard board;
    Connected c;
    ASSERT_EQ(c.result, RESULT_OK);
    leave_streams_queued(c.device, 5);  // 5 * 57 reports, 5 of them read
    const long out_before = board.exchanges();
    int dropped = -1;
    EXPECT_EQ(bridge_drain(c.device, &dropped), RESULT_IO);
    EXPECT_EQ(dropped, BRIDGE_DRAIN_LIMIT);
    EXPECT_EQ(bridge_drain(c.device, &dropped), RESULT_OK);
    EXPECT_EQ(dropped, 5 * 57 - 5 - BRIDGE_DRAIN_LIMIT);
    EXPECT_EQ(bridge_drain(c.device, &dropped), RESULT_OK);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(board.exchanges(), out_before);
    uint8_t header[7] = {};
    ASSERT_EQ(touch_read_registers(c.device, header, 0, sizeof header), RESULT_OK);
    EXPECT_EQ(header[0], 0xA2);
    board.usb().unplug();
    EXPECT_EQ(bridge_drain(c.device, &dropped), RESULT_NO_DEVICE);
}

// ---- buses and replugs ---------------------------------------------------------

// A machine with no USB device at all: the scan finds nothing and makes no
// record; the connect says there is no device.
TEST(Scan, BusWithoutAnyDevice) {
    boardsim::UsbfsBus::instance().remove_root_hub(1);
    AccessContext context{};
    ConnectionInfo *connection = nullptr;
    EXPECT_EQ(bridge_scan(&context, &connection), RESULT_OK);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(context.found_count, 0);
    TouchDevice *device = nullptr;
    EXPECT_EQ(touch_connect(&context, &device, &connection), RESULT_NO_DEVICE);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(connection, nullptr);
    libusb_exit(context.usb_context);
    boardsim::UsbfsBus::instance().add_root_hub(1);
}
