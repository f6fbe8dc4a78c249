// The bridge's descriptors and its answers to requests on endpoint 0, as pure
// functions: what the libusb-level tests cannot reach (string limits, every
// kind of request the bridge accepts or stalls).
#include "boardsim/usbfs/usb_descriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using boardsim::bridge_control_answer;
using boardsim::string_descriptor;
using Bytes = std::vector<uint8_t>;

// The UTF-16 code units of a string descriptor.
std::vector<uint16_t> units(const Bytes &d) {
    std::vector<uint16_t> u;
    // Starts past the length and type bytes and joins each pair low byte first: 2D 4E becomes
    // 0x4E2D. A descriptor with only the two header bytes gives an empty vector.
    for (size_t i = 2; i + 1 < d.size(); i += 2)
        u.push_back(uint16_t(d[i] | (d[i + 1] << 8)));
    return u;
}

// The literal is split before B because a hex escape takes in every hex digit that follows, so
// \x80B would be read as one escape.
TEST(StringDescriptor, EncodesUtf8AsUtf16AndReplacesWhatDoesNotFit) {
    // A, U+00DC, U+4E2D, U+1F600 (outside the basic plane), B
    const Bytes d = string_descriptor("A\xC3\x9C\xE4\xB8\xAD\xF0\x9F\x98\x80" "B");
    // Five units after the two header bytes: 2 + 2 * 5 = 12.
    EXPECT_EQ(d[0], d.size());
    EXPECT_EQ(d[1], 3);
    EXPECT_EQ(units(d), (std::vector<uint16_t>{'A', 0x00DC, 0x4E2D, '?', 'B'}));
    EXPECT_EQ(units(string_descriptor("")), std::vector<uint16_t>{});
}

TEST(StringDescriptor, IsCutToTheLengthOneByteCanGive) {
    const Bytes d = string_descriptor(std::string(300, 'x'));
    EXPECT_EQ(d.size(), 254u);  // 2 + 126 units: the largest even length below 256
    // Uncut, 300 units would need 602 bytes, which a length byte cannot hold.
    EXPECT_EQ(d[0], 254);
}

TEST(BridgeDescriptors, ConfigurationLengthCoversEveryDescriptorInIt) {
    const Bytes c = boardsim::bridge_configuration();
    // Bytes 2 and 3 hold the total length, low byte first.
    EXPECT_EQ(size_t(c[2] | (c[3] << 8)), c.size());
    size_t at = 0, endpoints = 0;
    while (at < c.size()) {
        // Must stop the test here: a length of 0 would keep the walk on the same descriptor for
        // ever.
        ASSERT_GE(c[at], 2) << "a descriptor of length 0 or 1 at " << at;
        // Type 5 marks an endpoint descriptor; the comparison adds 0 or 1.
        endpoints += c[at + 1] == 5;
        at += c[at];
    }
    // A last descriptor whose length ran past the end would leave the walk beyond c.size().
    EXPECT_EQ(at, c.size());
    EXPECT_EQ(endpoints, 3u);
    EXPECT_EQ(boardsim::interface_of_endpoint(0x02), 1);
    EXPECT_EQ(boardsim::interface_of_endpoint(0x81), 1);
    EXPECT_EQ(boardsim::interface_of_endpoint(0x83), 0);
    // The direction bit counts: 0x81 exists, but 0x01 with the same endpoint number belongs to no
    // interface.
    EXPECT_EQ(boardsim::interface_of_endpoint(0x01), -1);
}

struct ControlCase {
    const char *what;
    // In wire order: request type, request, then value, index and length, each low byte first.
    // {0x80, 6, 1, 3, 0x09, 0x04, 0xFF, 0} asks for string 1 in language 0x0409, up to 255 bytes.
    std::array<uint8_t, 8> setup;
    // An empty Bytes is not a stall: the request succeeds with no data to return.
    std::optional<Bytes> answer;  // nullopt: a stall
};

TEST(BridgeControlAnswer, AnswersStandardRequestsAndStallsTheRest) {
    boardsim::UsbIdentity id;
    id.manufacturer_index = 1;
    id.product_index = 2;
    // The index stays 2 while the string is missing, so asking for string 2 must stall just like
    // the unused index 7.
    id.product = std::nullopt;
    const Bytes device = boardsim::bridge_device_descriptor(id);
    // The row asking for 8 bytes still expects the whole device descriptor: the function does not
    // cut its answer to the requested length, so its caller has to.
    const std::vector<ControlCase> cases = {
        {"device descriptor", {0x80, 6, 0, 1, 0, 0, 18, 0}, device},
        {"device descriptor, first 8 bytes asked", {0x80, 6, 0, 1, 0, 0, 8, 0}, device},
        {"configuration", {0x80, 6, 0, 2, 0, 0, 0xFF, 0}, boardsim::bridge_configuration()},
        {"second configuration", {0x80, 6, 1, 2, 0, 0, 0xFF, 0}, std::nullopt},
        {"languages", {0x80, 6, 0, 3, 0, 0, 0xFF, 0}, Bytes{4, 3, 0x09, 0x04}},
        {"manufacturer", {0x80, 6, 1, 3, 0x09, 0x04, 0xFF, 0}, string_descriptor("Kestrova")},
        {"product string of nullopt", {0x80, 6, 2, 3, 0x09, 0x04, 0xFF, 0}, std::nullopt},
        {"string at no index", {0x80, 6, 7, 3, 0x09, 0x04, 0xFF, 0}, std::nullopt},
        {"device qualifier", {0x80, 6, 0, 6, 0, 0, 10, 0}, std::nullopt},
        {"GET_STATUS", {0x80, 0, 0, 0, 0, 0, 2, 0}, Bytes{0, 0}},
        {"GET_CONFIGURATION", {0x80, 8, 0, 0, 0, 0, 1, 0}, Bytes{1}},
        {"SET_CONFIGURATION", {0x00, 9, 1, 0, 0, 0, 0, 0}, Bytes{}},
        {"CLEAR_FEATURE on an endpoint", {0x02, 1, 0, 0, 0x81, 0, 0, 0}, Bytes{}},
        {"HID SET_IDLE", {0x21, 0x0A, 0, 0, 1, 0, 0, 0}, Bytes{}},
        {"HID SET_REPORT", {0x21, 0x09, 0, 2, 1, 0, 64, 0}, std::nullopt},
        {"HID GET_REPORT", {0xA1, 0x01, 0, 1, 1, 0, 64, 0}, std::nullopt},
        {"vendor write", {0x40, 0x01, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"vendor read", {0xC0, 0x01, 0, 0, 0, 0, 4, 0}, std::nullopt},
    };
    for (const ControlCase &c : cases)
        EXPECT_EQ(bridge_control_answer(id, c.setup.data()), c.answer) << c.what;
}

}  // namespace
