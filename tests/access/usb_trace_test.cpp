// QUILLFEN_DEBUG=usb: every report the link moves is written to standard
// error in hex, in order, with its direction; without the switch nothing is.
// The switch is read once per process, and each test case runs in its own.
#include "access/bridge.h"
#include "boardsim/model/board.h"
#include "tests/support/connected_device.h"
#include "tests/support/emulated_board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace quillfen;
using quillfen::testing::Connected;
using quillfen::testing::EmulatedBoard;

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What one connect and one register-read frame write to standard error.
std::string traced_conversation(boardsim::BoardConfig config = {}) {
    EmulatedBoard board(std::move(config));
    ::testing::internal::CaptureStderr();
    {
        Connected connected;
        if (connected.device != nullptr && connected.device->link.is_open) {
            const uint8_t read[6] = {0x01, BRIDGE_CMD_REGISTERS, 0x02, 0x07, 0x00, 0x00};
            uint8_t reply[REPORT_BYTES];
            bridge_exchange(connected.device, read, sizeof read, reply);
        }
    }
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(UsbTrace, ShowsEveryReportInHexWithItsDirection) {
    setenv("QUILLFEN_DEBUG", "libusb,usb", 1);
    const std::vector<std::string> lines = lines_of(traced_conversation());
    ASSERT_FALSE(lines.empty());
    // The last exchange: the read frame out, the controller's first 7 bytes back.
    const std::string out = lines[lines.size() - 2];
    const std::string in = lines.back();
    EXPECT_NE(out.find("OUT 0x02 01 51 02 07 00 00 00"), std::string::npos) << out;
    EXPECT_NE(in.find("IN  0x81 01 00 07 a2"), std::string::npos) << in;  // status, family 0xA2
    // Every report whole, or the reason it did not come.
    const std::regex whole(R"(quillfen usb \[ *[0-9]+\.[0-9]{6}\] (OUT 0x02|IN  0x81)( [0-9a-f]{2}){64})");
    const std::regex none(R"(quillfen usb \[ *[0-9]+\.[0-9]{6}\] IN  0x81  no answer within 5 ms)");
    for (const std::string &line : lines)
        EXPECT_TRUE(std::regex_match(line, whole) || std::regex_match(line, none)) << line;
    // The connect reads before that exchange: the drain's time-out and the
    // information block's frames, each OUT answered by one IN.
    EXPECT_NE(lines.front().find("no answer within 5 ms"), std::string::npos) << lines.front();
}

TEST(UsbTrace, ATransferThatFailsSaysHow) {
    setenv("QUILLFEN_DEBUG", "usb", 1);
    boardsim::BoardConfig stall;
    stall.faults.push_back({2, boardsim::TransferFault::Kind::Stall});
    boardsim::BoardConfig unplug;
    unplug.unplug_at_transfer = 4;
    for (const auto &[config, failure] : {std::pair{stall, "IN  0x81  LIBUSB_ERROR_PIPE"},
                                          std::pair{unplug, "  LIBUSB_ERROR_NO_DEVICE"}}) {
        const std::string text = traced_conversation(config);
        EXPECT_NE(text.find(failure), std::string::npos) << text;
    }
}

TEST(UsbTrace, IsSilentWithoutTheSwitch) {
    setenv("QUILLFEN_DEBUG", "libusb", 1);
    EXPECT_EQ(traced_conversation(), "");
}
