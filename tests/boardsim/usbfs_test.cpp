// The usbfs emulation driven through the real libusb and libudev, with a small
// scripted USB function standing in for the board.
#include "boardsim/usbfs/usbfs_device.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>
#include <libudev.h>
#include <libusb.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using boardsim::InReport;
using boardsim::OutOutcome;
using boardsim::UsbfsBus;
using boardsim::UsbfsDevice;
using boardsim::UsbIdentity;
using Clock = std::chrono::steady_clock;

constexpr uint16_t VID = 0x03EB;
constexpr uint16_t PID = 0x212C;
constexpr unsigned TIMEOUT_MS = 2000;

// Byte 0 of an OUT report selects what the function does; byte 1 is an argument.
enum Command : uint8_t {
    ECHO = 0x10,        // one reply: the report with bit 7 of byte 0 set
    STREAM = 0x20,      // byte 1 replies, each {0xA0, index}
    SILENT = 0x30,      // no reply
    IN_ERROR = 0x40,    // one reply that fails with -errno (byte 1)
    SHORT_REPLY = 0x50, // one 63-byte reply
    SHORT_SEND = 0x60,  // the OUT transfer takes only 63 bytes; no reply
    OUT_ERROR = 0x70,   // the OUT transfer fails with -errno (byte 1); no reply
};

// A board whose behaviour is fixed by each OUT report alone, with nothing carried over from one
// report to the next except the record in seen_. Tests steer it through send() and check through
// seen() what really reached it.
class ScriptedFunction : public boardsim::UsbFunction {
public:
    explicit ScriptedFunction(UsbIdentity id = UsbIdentity()) : id_(std::move(id)) {}

    UsbIdentity identity() const override { return id_; }

    // Turns one report into its outcome: how the OUT transfer ends and which replies are queued
    // for the IN endpoint. The commands that take an argument read byte 1 unchecked, relying on
    // reports padded to 64 bytes as send() makes them; an empty report throws at at(0).
    OutOutcome on_out(const uint8_t *report, size_t length) override {
        std::vector<uint8_t> bytes(report, report + length);
        {
            // Recorded before the command is looked at, so reports that are then refused or cut
            // short are in the record too. The lock covers just the record, not the building of
            // the outcome.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(bytes);
        }
        OutOutcome outcome;
        switch (bytes.at(0)) {
        case ECHO:
            // 0x10 becomes 0x90, which lets a test tell the reply from the report it sent.
            bytes[0] |= 0x80;
            outcome.replies.push_back(InReport{bytes, 0});
            break;
        case STREAM:
            for (int i = 0; i < bytes[1]; ++i) {
                std::vector<uint8_t> r(64, 0);
                r[0] = 0xA0;
                r[1] = uint8_t(i);
                outcome.replies.push_back(InReport{r, 0});
            }
            break;
        case IN_ERROR:
            // An empty report with a negative errno: the OUT transfer itself succeeds, and the
            // failure shows only when the host reads.
            outcome.replies.push_back(InReport{{}, -int(bytes[1])});
            break;
        case SHORT_REPLY:
            outcome.replies.push_back(InReport{std::vector<uint8_t>(63, 0x55), 0});
            break;
        case SHORT_SEND:
            outcome.accepted = 63;
            break;
        case OUT_ERROR:
            outcome.error = -int(bytes[1]);
            break;
        // SILENT and unknown commands end here with the outcome as constructed and no reply added.
        default:
            break;
        }
        return outcome;
    }

    // Returns a copy made under the lock, so a test can index it while further reports come in.
    std::vector<std::vector<uint8_t>> seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    UsbIdentity id_;
    // Guards seen_, which on_out() writes and seen() reads, possibly on different threads; mutable
    // because seen() is const.
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> seen_;
};

::testing::AssertionResult wait_until(const std::function<bool()> &condition) {
    // For states that libusb reaches only once it has handled a plug or unplug event, some time
    // after the call that caused it.
    return quillfen::testing::WaitUntil("the bus to reach the state checked", condition,
                                        std::chrono::seconds(3));
}

// Gives each test its own libusb context and at most one handle that is closed for it. Tests hold
// their UsbfsDevice as a local, so it is destroyed before TearDown() runs, and closing a handle
// has to work after its device has gone.
class UsbfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UsbfsBus::instance();  // before libusb, so that it sees the emulated bus
        ASSERT_EQ(libusb_init(&ctx_), 0);
    }

    void TearDown() override {
        // libusb wants handles closed before their context is destroyed.
        close();
        libusb_exit(ctx_);
    }

    // Opens the bridge like the station does, taking both interfaces from
    // the HID driver; null if it is not on the bus.
    libusb_device_handle *open() {
        // Drops the handle of an earlier open(), so a test can call this again after a replug
        // without leaking the old one.
        close();
        handle_ = libusb_open_device_with_vid_pid(ctx_, VID, PID);
        if (handle_ != nullptr) {
            // Must come before the claims: the HID driver holds both interfaces, and without
            // automatic detach each claim would return LIBUSB_ERROR_BUSY.
            libusb_set_auto_detach_kernel_driver(handle_, 1);
            EXPECT_EQ(libusb_claim_interface(handle_, 0), 0);
            EXPECT_EQ(libusb_claim_interface(handle_, 1), 0);
        }
        return handle_;
    }

    void close() {
        if (handle_ != nullptr)
            libusb_close(handle_);
        // Nulling the handle makes a second call harmless, as when a test closes it and TearDown()
        // closes again.
        handle_ = nullptr;
    }

    // Pads the report with zeros to the full 64 bytes, so {ECHO} alone is a complete command, and
    // returns libusb's result code. The count goes to sent whether or not the transfer succeeded.
    int send(std::vector<uint8_t> report, int *sent = nullptr) {
        report.resize(64, 0);
        int n = 0;
        int r = libusb_interrupt_transfer(handle_, 0x02, report.data(), 64, &n, TIMEOUT_MS);
        if (sent != nullptr)
            *sent = n;
        return r;
    }

    int receive(std::vector<uint8_t> &report, unsigned timeout_ms = TIMEOUT_MS) {
        report.assign(64, 0);
        int n = 0;
        int r = libusb_interrupt_transfer(handle_, 0x81, report.data(), 64, &n, timeout_ms);
        // Cut to what arrived, so the size tells a 63-byte reply from a full one, and a read that
        // got nothing leaves the vector empty.
        report.resize(size_t(n));
        return r;
    }

    // The (bus, address) pairs of every 03EB:212C device libusb lists.
    std::vector<std::pair<int, int>> bridges() {
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        std::vector<std::pair<int, int>> found;
        // A negative n, which is libusb's error result, skips the loop and leaves the result
        // empty.
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == VID && d.idProduct == PID)
                found.emplace_back(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]));
        }
        // The 1 also drops the list's references to its devices, which is why numbers are kept and
        // not device pointers.
        if (list != nullptr)
            libusb_free_device_list(list, 1);
        return found;
    }

    libusb_context *ctx_ = nullptr;
    // Null while nothing is open. Tests that need a handle without the claims made by open()
    // assign it directly, and TearDown() still closes it.
    libusb_device_handle *handle_ = nullptr;
};

TEST_F(UsbfsTest, EmptyBusListsTheRootHubButNoBridge) {
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    ASSERT_GE(n, 1);
    int hubs = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        ASSERT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
        EXPECT_FALSE(d.idVendor == VID && d.idProduct == PID);
        hubs += d.bDeviceClass == LIBUSB_CLASS_HUB;
    }
    libusb_free_device_list(list, 1);
    EXPECT_EQ(hubs, 1);
    EXPECT_EQ(libusb_open_device_with_vid_pid(ctx_, VID, PID), nullptr);
}

TEST_F(UsbfsTest, DescriptorsFollowTheIdentity) {
    UsbIdentity id;
    id.max_packet_size0 = 32;
    id.manufacturer = "Kestrova";
    id.product = "Touch \xC3\x9C";  // UTF-8 in, UTF-16 on the wire
    ScriptedFunction fn(id);
    // The four settings, as these tests use them: bus, device number, latency per transfer in
    // microseconds, and the number of the transfer at which the device unplugs itself. A 0 in the
    // last two means no latency and no such unplug.
    UsbfsDevice dev(fn, {1, 7, 0, 0});
    EXPECT_EQ(dev.devnum(), 7);
    EXPECT_EQ(dev.devnode(), "/dev/bus/usb/001/007");

    ASSERT_EQ(bridges(), (std::vector<std::pair<int, int>>{{1, 7}}));
    ASSERT_NE(open(), nullptr);
    // Borrowed from the handle without a reference of its own, so it is valid only while the
    // handle stays open.
    libusb_device *device = libusb_get_device(handle_);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(device, &d), 0);
    EXPECT_EQ(d.bMaxPacketSize0, 32);
    EXPECT_EQ(d.iManufacturer, 1);
    EXPECT_EQ(d.iProduct, 2);

    libusb_config_descriptor *config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(device, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 2);
    // Both references point into config and must not be used once it is freed below.
    const libusb_interface_descriptor &i0 = config->interface[0].altsetting[0];
    const libusb_interface_descriptor &i1 = config->interface[1].altsetting[0];
    EXPECT_EQ(i0.bInterfaceClass, LIBUSB_CLASS_HID);
    EXPECT_EQ(i1.bInterfaceClass, LIBUSB_CLASS_HID);
    ASSERT_EQ(i0.bNumEndpoints, 1);
    ASSERT_EQ(i1.bNumEndpoints, 2);
    EXPECT_EQ(i0.endpoint[0].bEndpointAddress, 0x83);
    EXPECT_EQ(i1.endpoint[0].bEndpointAddress, 0x81);
    EXPECT_EQ(i1.endpoint[1].bEndpointAddress, 0x02);
    for (const libusb_endpoint_descriptor *ep : {&i0.endpoint[0], &i1.endpoint[0], &i1.endpoint[1]}) {
        EXPECT_EQ(ep->wMaxPacketSize, 64);
        // The two low bits of the attributes give the transfer type.
        EXPECT_EQ(ep->bmAttributes & 3, LIBUSB_TRANSFER_TYPE_INTERRUPT);
    }
    libusb_free_config_descriptor(config);

    unsigned char text[256] = {};
    ASSERT_EQ(libusb_get_string_descriptor_ascii(handle_, 1, text, sizeof text), 8);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "Kestrova");
    unsigned char raw[256] = {};
    // Two header bytes and seven units: the six of "Touch " and one for U+00DC, although that
    // letter takes two bytes in UTF-8. It is unit 6, so it lies in bytes 14 and 15, low byte
    // first.
    ASSERT_EQ(libusb_get_string_descriptor(handle_, 2, 0x0409, raw, sizeof raw), 2 + 2 * 7);
    EXPECT_EQ(raw[2 + 2 * 6], 0xDC);  // U+00DC
    EXPECT_EQ(raw[2 + 2 * 6 + 1], 0x00);
    // Nothing lies at index 3, so the request stalls, which libusb reports as a pipe error.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle_, 3, text, sizeof text), LIBUSB_ERROR_PIPE);
}

TEST_F(UsbfsTest, StringsLieAtTheIndexesTheDescriptorGives) {
    UsbIdentity id;
    // The order is reversed and index 2 left empty, so strings served from fixed places 1 and 2
    // would fail here.
    id.manufacturer_index = 3;
    id.product_index = 1;
    ScriptedFunction fn(id);
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(handle_), &d), 0);
    EXPECT_EQ(d.iManufacturer, 3);
    EXPECT_EQ(d.iProduct, 1);
    unsigned char text[256] = {};
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle_, 3, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "Kestrova");
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle_, 1, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "Kestrova Touch Control");
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle_, 2, text, sizeof text), LIBUSB_ERROR_PIPE);
}

TEST_F(UsbfsTest, AMissingStringStalls) {
    UsbIdentity id;
    id.manufacturer = std::nullopt;
    ScriptedFunction fn(id);
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    unsigned char text[256] = {};
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle_, 1, text, sizeof text), LIBUSB_ERROR_PIPE);
    // One missing string must not disturb the other, which keeps its index.
    EXPECT_GT(libusb_get_string_descriptor_ascii(handle_, 2, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "Kestrova Touch Control");
}

TEST_F(UsbfsTest, OutReportIsAnsweredOnTheInEndpoint) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    int sent = 0;
    ASSERT_EQ(send({ECHO, 0xAB, 0xCD}, &sent), 0);
    EXPECT_EQ(sent, 64);
    std::vector<uint8_t> in;
    ASSERT_EQ(receive(in), 0);
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[0], 0x90);
    EXPECT_EQ(in[1], 0xAB);
    EXPECT_EQ(in[2], 0xCD);
    ASSERT_EQ(fn.seen().size(), 1u);
    // The function gets the padded report, not just the three bytes named in the test.
    EXPECT_EQ(fn.seen()[0].size(), 64u);
    EXPECT_EQ(fn.seen()[0][1], 0xAB);
}

TEST_F(UsbfsTest, StreamArrivesInOrderThenTheReadTimesOut) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(send({STREAM, 56}), 0);
    std::vector<uint8_t> in;
    // A single OUT report queues all 56 replies. The index in byte 1 shows that none is lost,
    // doubled or out of order.
    for (int i = 0; i < 56; ++i) {
        ASSERT_EQ(receive(in), 0) << "report " << i;
        ASSERT_EQ(in[0], 0xA0);
        ASSERT_EQ(in[1], i);
    }
    EXPECT_EQ(receive(in, 100), LIBUSB_ERROR_TIMEOUT);
    // The cancelled read took nothing: the next reply still comes through.
    ASSERT_EQ(send({ECHO, 1}), 0);
    ASSERT_EQ(receive(in), 0);
    EXPECT_EQ(in[0], 0x90);
}

// One fault and what the host should see of it, first at the send and then at the read.
struct FaultCase {
    // Also becomes the suffix of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char *name;
    std::vector<uint8_t> out;
    int send_result;
    int sent;
    // 1 can serve as the mark because libusb's transfer results are 0 or negative.
    int receive_result;  // 1: no read is made
    size_t received;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class UsbfsFaultTest : public UsbfsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbfsFaultTest, ReachesTheHostAsLibusbReportsIt) {
    const FaultCase &c = GetParam();
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    int sent = -1;
    EXPECT_EQ(send(c.out, &sent), c.send_result);
    EXPECT_EQ(sent, c.sent);
    if (c.receive_result != 1) {
        std::vector<uint8_t> in;
        // Kept short because the no_reply row waits out the whole time.
        EXPECT_EQ(receive(in, 200), c.receive_result);
        EXPECT_EQ(in.size(), c.received);
    }
}

// Faults in a reply leave the send untouched (result 0, 64 bytes) and show at the read, where EIO
// arrives as LIBUSB_ERROR_IO and EPIPE as LIBUSB_ERROR_PIPE. The two faults of the OUT transfer
// show at the send, so their rows make no read.
INSTANTIATE_TEST_SUITE_P(
    Faults, UsbfsFaultTest,
    ::testing::Values(FaultCase{"io_error", {IN_ERROR, EIO}, 0, 64, LIBUSB_ERROR_IO, 0},
                      FaultCase{"stall", {IN_ERROR, EPIPE}, 0, 64, LIBUSB_ERROR_PIPE, 0},
                      FaultCase{"short_reply", {SHORT_REPLY}, 0, 64, 0, 63},
                      FaultCase{"no_reply", {SILENT}, 0, 64, LIBUSB_ERROR_TIMEOUT, 0},
                      FaultCase{"short_send", {SHORT_SEND}, 0, 63, 1, 0},
                      FaultCase{"out_stall", {OUT_ERROR, EPIPE}, LIBUSB_ERROR_PIPE, 64, 1, 0}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(UsbfsTest, UnplugAtTheNthTransferFailsItAndEveryLaterOne) {
    ScriptedFunction fn;
    // The 3 counts OUT and IN transfers together: a send, a read, and then the send that fails.
    UsbfsDevice dev(fn, {1, 0, 0, 3});
    ASSERT_NE(open(), nullptr);
    std::vector<uint8_t> in;
    ASSERT_EQ(send({ECHO}), 0);  // transfer 1
    ASSERT_EQ(receive(in), 0);   // transfer 2
    EXPECT_TRUE(dev.plugged());
    EXPECT_EQ(send({ECHO}), LIBUSB_ERROR_NO_DEVICE);  // transfer 3
    EXPECT_FALSE(dev.plugged());
    // The failing transfer never reached the function, which has seen just the first report.
    EXPECT_EQ(fn.seen().size(), 1u);
    EXPECT_EQ(receive(in), LIBUSB_ERROR_NO_DEVICE);
    unsigned char text[64];
    // Endpoint 0 is gone as well, not only the interrupt endpoints.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle_, 1, text, sizeof text), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(wait_until([&] { return bridges().empty(); }));
}

TEST_F(UsbfsTest, UnplugFailsAPendingRead) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    std::thread yank([&] {
        // Gives the main thread time to have its read pending, as this test is about a read that
        // is already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dev.unplug();
    });
    std::vector<uint8_t> in;
    const auto start = Clock::now();
    EXPECT_EQ(receive(in, 5000), LIBUSB_ERROR_NO_DEVICE);
    yank.join();
    // The read would wait 5000 ms by itself, so ending before 4000 ms shows that the unplug woke
    // it.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));  // not the time-out
}

// Waits for the next event of a monitor; returns "action devnode" or "".
std::string next_event(udev_monitor *monitor) {
    pollfd p{udev_monitor_get_fd(monitor), POLLIN, 0};
    if (poll(&p, 1, 3000) != 1)
        return "";
    udev_device *d = udev_monitor_receive_device(monitor);
    if (d == nullptr)
        return "";
    std::string s = std::string(udev_device_get_action(d)) + " " +
                    (udev_device_get_devnode(d) ? udev_device_get_devnode(d) : "?");
    // Action and devnode belong to d, so they are copied into s before the reference is dropped.
    udev_device_unref(d);
    return s;
}

TEST_F(UsbfsTest, UnplugAndReplugAreSeenByUdevAndLibusb) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn, {1, 5, 0, 0});
    udev *u = udev_new();
    // The "udev" source delivers events after udev has processed them, unlike "kernel", which
    // delivers them raw.
    udev_monitor *monitor = udev_monitor_new_from_netlink(u, "udev");
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device"), 0);
    // Receiving starts after the plug-in and before the unplug, so the first event the monitor can
    // see is the removal.
    ASSERT_EQ(udev_monitor_enable_receiving(monitor), 0);
    ASSERT_NE(open(), nullptr);

    dev.unplug();
    EXPECT_FALSE(dev.plugged());
    EXPECT_EQ(next_event(monitor), "remove /dev/bus/usb/001/005");
    EXPECT_EQ(send({ECHO}), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(wait_until([&] { return bridges().empty(); }));
    // The next event read below is the "add", which shows that this call sent no second "remove".
    dev.unplug();  // already out: nothing happens

    dev.replug();
    EXPECT_TRUE(dev.plugged());
    EXPECT_NE(dev.devnum(), 5);
    EXPECT_EQ(next_event(monitor), "add " + dev.devnode());
    // udev's event and libusb's list are separate: having read the event does not mean that libusb
    // has handled it, hence the wait.
    EXPECT_TRUE(wait_until([&] { return bridges().size() == 1; }));
    EXPECT_EQ(bridges()[0].second, dev.devnum());

    // The old handle stays dead; a new one works.
    EXPECT_EQ(send({ECHO}), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_NE(open(), nullptr);
    std::vector<uint8_t> in;
    ASSERT_EQ(send({ECHO, 9}), 0);
    ASSERT_EQ(receive(in), 0);
    EXPECT_EQ(in[1], 9);

    udev_monitor_unref(monitor);
    udev_unref(u);
}

// The kernel's part, as libusb meets it: the HID driver holds both
// interfaces from plug-in; detaching, claiming, releasing with and without
// automatic detach, and a second handle.
TEST_F(UsbfsTest, InterfacesAreBoundToTheHidDriverUntilDetached) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    EXPECT_EQ(dev.driver(0), "usbhid");
    EXPECT_EQ(dev.driver(1), "usbhid");
    // Opened directly, since open() would detach the HID driver and claim both interfaces at once.
    handle_ = libusb_open_device_with_vid_pid(ctx_, VID, PID);
    ASSERT_NE(handle_, nullptr);

    // Without detaching, the interface is busy and so is a transfer on it.
    EXPECT_EQ(libusb_kernel_driver_active(handle_, 1), 1);
    EXPECT_EQ(libusb_claim_interface(handle_, 1), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(send({ECHO}), LIBUSB_ERROR_IO);
    // The transfer was refused before it reached the function.
    EXPECT_TRUE(fn.seen().empty());

    // Automatic detach takes it over; a second handle finds it busy.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
    ASSERT_EQ(libusb_claim_interface(handle_, 1), 0);
    EXPECT_EQ(dev.driver(1), "usbfs");
    EXPECT_EQ(libusb_kernel_driver_active(handle_, 1), 0);
    std::vector<uint8_t> in;
    ASSERT_EQ(send({ECHO}), 0);
    ASSERT_EQ(receive(in), 0);
    libusb_device_handle *second = nullptr;
    ASSERT_EQ(libusb_open(libusb_get_device(handle_), &second), 0);
    libusb_set_auto_detach_kernel_driver(second, 1);
    // Automatic detach removes only a kernel driver; it does not take an interface from another
    // handle.
    EXPECT_EQ(libusb_claim_interface(second, 1), LIBUSB_ERROR_BUSY);
    int n = 0;
    uint8_t report[64] = {ECHO};
    EXPECT_EQ(libusb_interrupt_transfer(second, 0x02, report, 64, &n, TIMEOUT_MS), LIBUSB_ERROR_IO);
    // The bridge has interfaces 0 and 1 only.
    EXPECT_EQ(libusb_claim_interface(second, 2), LIBUSB_ERROR_INVALID_PARAM);

    // Releasing with automatic detach binds the HID driver again.
    ASSERT_EQ(libusb_release_interface(handle_, 1), 0);
    EXPECT_EQ(dev.driver(1), "usbhid");

    // Closing without a release leaves the interface with no driver at all;
    // then a plain claim works, and only an explicit attach brings HID back.
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    EXPECT_EQ(dev.driver(0), "usbfs");
    close();
    // With automatic detach off, a claim would be busy if the HID driver had come back, so its
    // success shows that the interface is free.
    libusb_set_auto_detach_kernel_driver(second, 0);
    EXPECT_TRUE(wait_until([&] { return libusb_claim_interface(second, 0) == 0; }));
    EXPECT_EQ(libusb_release_interface(second, 0), 0);
    // Releasing without automatic detach binds nothing, unlike the release of interface 1 above.
    EXPECT_EQ(dev.driver(0), "");
    EXPECT_EQ(libusb_kernel_driver_active(second, 0), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(second, 0), 0);
    EXPECT_EQ(dev.driver(0), "usbhid");
    // Attach and detach are not idempotent: attaching over a bound driver is busy, and detaching
    // where there is none finds nothing.
    EXPECT_EQ(libusb_attach_kernel_driver(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(second, 0), 0);
    EXPECT_EQ(dev.driver(0), "");
    EXPECT_EQ(libusb_detach_kernel_driver(second, 0), LIBUSB_ERROR_NOT_FOUND);
    libusb_close(second);

    // A replug comes back with the HID driver bound.
    dev.unplug();
    EXPECT_EQ(dev.driver(0), "");
    dev.replug();
    EXPECT_EQ(dev.driver(0), "usbhid");
    EXPECT_EQ(dev.driver(1), "usbhid");
}

// A transfer on an interface nobody holds claims it, as usbfs does.
TEST_F(UsbfsTest, TransferOnAFreeInterfaceClaimsIt) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    handle_ = libusb_open_device_with_vid_pid(ctx_, VID, PID);
    ASSERT_NE(handle_, nullptr);
    // Detaching alone leaves interface 1 without a holder; no claim follows, so the send below has
    // to take it.
    ASSERT_EQ(libusb_detach_kernel_driver(handle_, 1), 0);
    std::vector<uint8_t> in;
    ASSERT_EQ(send({ECHO, 5}), 0);
    ASSERT_EQ(receive(in), 0);
    EXPECT_EQ(in[1], 5);
    EXPECT_EQ(dev.driver(1), "usbfs");
    // Endpoints 0x02 and 0x81 are both on interface 1, so interface 0 keeps its driver.
    EXPECT_EQ(dev.driver(0), "usbhid");
}

// Device numbers run like the kernel's: the next free one, wrapping from 127
// to the lowest free one and skipping numbers in use. A handle opened before
// keeps its node, even when a later plug reuses the number and path.
TEST_F(UsbfsTest, HundredsOfReplugsWrapTheDeviceNumbers) {
    UsbIdentity other;
    // A different product ID keeps the neighbour from being found when the tests open the bridge
    // by VID and PID, while its number 60 stays taken.
    other.product_id = 0x2126;
    ScriptedFunction fn, neighbour_fn(other);
    UsbfsDevice neighbour(neighbour_fn, {1, 60, 0, 0});
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    libusb_device_handle *first = handle_;
    // Moves the handle out of the fixture, so that close() in the loop leaves it open; the test
    // closes it itself at the end.
    handle_ = nullptr;
    const int first_number = dev.devnum();

    std::set<int> seen;
    int wraps = 0, previous = dev.devnum();
    for (int i = 0; i < 300; ++i) {
        dev.unplug();
        dev.replug();
        const int number = dev.devnum();
        ASSERT_NE(number, 1) << "the root hub's";
        ASSERT_NE(number, 60) << "the neighbour's";
        ASSERT_GE(number, 2);
        ASSERT_LE(number, 127);
        // The numbers rise until they wrap, so each drop below the previous one counts as a wrap.
        wraps += number < previous;
        previous = number;
        seen.insert(number);
        // Retries until libusb has noticed the replug; each failed try leaves handle_ null.
        ASSERT_TRUE(wait_until([&] { return (handle_ = libusb_open_device_with_vid_pid(ctx_, VID, PID)) != nullptr; }))
            << "replug " << i;
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        ASSERT_EQ(libusb_claim_interface(handle_, 1), 0) << "replug " << i;
        std::vector<uint8_t> in;
        // The argument is one byte, so i = 299 is sent as 43 and compared in the same way below.
        ASSERT_EQ(send({ECHO, uint8_t(i)}), 0) << "replug " << i;
        ASSERT_EQ(receive(in), 0) << "replug " << i;
        ASSERT_EQ(in[1], uint8_t(i));
        close();
    }
    // 2 to 127 without 60 leaves 125 numbers, so 300 replugs go round at least twice.
    EXPECT_GE(wraps, 2);
    EXPECT_EQ(seen.size(), 125u);  // every number but the hub's and the neighbour's
    // The set holds only numbers given out by replugs, so finding the first one proves that it was
    // reused.
    EXPECT_TRUE(seen.count(first_number));

    // The first handle's node left the bus long ago: its path is in use
    // again, but the handle still finds no device.
    uint8_t report[64] = {ECHO};
    int n = 0;
    EXPECT_EQ(libusb_interrupt_transfer(first, 0x02, report, 64, &n, TIMEOUT_MS), LIBUSB_ERROR_NO_DEVICE);
    libusb_close(first);
}

// A machine whose USB controller has gone: no device at all, not even a hub.
TEST_F(UsbfsTest, BusWithoutAnyDeviceListsNothing) {
    UsbfsBus::instance().remove_root_hub(1);
    // ctx_ was set up while the hub was still there; a new context scans the bus as it is now.
    libusb_context *fresh = nullptr;
    ASSERT_EQ(libusb_init(&fresh), 0);
    libusb_device **list = nullptr;
    EXPECT_EQ(libusb_get_device_list(fresh, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_exit(fresh);
    ScriptedFunction fn;
    // The hub cannot go while a device is on the bus. The device lives inside the statement, so
    // unwinding destroys it before the hub is added again.
    EXPECT_THROW(
        {
            UsbfsDevice dev(fn);
            UsbfsBus::instance().remove_root_hub(1);
        },
        std::logic_error);
    // The bus is shared by the tests of this process, and others expect one root hub on it.
    UsbfsBus::instance().add_root_hub(1);
    ASSERT_EQ(libusb_init(&fresh), 0);
    EXPECT_EQ(libusb_get_device_list(fresh, &list), 1);
    libusb_free_device_list(list, 1);
    libusb_exit(fresh);
}

TEST_F(UsbfsTest, LatencySpacesEveryTransfer) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn, {1, 0, 1000, 0});
    ASSERT_NE(open(), nullptr);
    const auto start = Clock::now();
    ASSERT_EQ(send({STREAM, 20}), 0);
    std::vector<uint8_t> in;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(receive(in), 0);
        ASSERT_EQ(in[1], i);
    }
    // 21 transfers, one millisecond each at least.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(21));
    EXPECT_EQ(receive(in, 50), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(UsbfsTest, ReadPostedBeforeTheCommandGetsItsReplyWithLatency) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn, {1, 0, 2000, 0});
    ASSERT_NE(open(), nullptr);
    std::vector<uint8_t> in;
    std::thread reader([&] { EXPECT_EQ(receive(in), 0); });
    // Lets the reader post its read first; if the send came earlier, the reply would already be
    // waiting and the case would not be tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(send({ECHO, 0x42}), 0);
    // Only after the join may this thread look at in, which the reader writes.
    reader.join();
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[1], 0x42);
}

TEST_F(UsbfsTest, CountersCountEachKindAndReset) {
    ScriptedFunction fn;
    UsbfsDevice dev(fn);
    ASSERT_NE(open(), nullptr);
    std::vector<uint8_t> in;
    ASSERT_EQ(send({STREAM, 2}), 0);
    ASSERT_EQ(receive(in), 0);
    ASSERT_EQ(receive(in), 0);
    ASSERT_EQ(receive(in, 50), LIBUSB_ERROR_TIMEOUT);
    ASSERT_EQ(send({IN_ERROR, EIO}), 0);
    ASSERT_EQ(receive(in), LIBUSB_ERROR_IO);
    unsigned char text[64];
    ASSERT_GT(libusb_get_string_descriptor_ascii(handle_, 2, text, sizeof text), 0);  // langid + string

    boardsim::UsbfsCounters c = dev.counters();
    // OUT: the STREAM and IN_ERROR reports. IN: the two stream replies and the one that failed
    // with EIO. The read that timed out counts as cancelled and not among the three.
    EXPECT_EQ(c.out_transfers, 2);
    EXPECT_EQ(c.in_transfers, 3);
    EXPECT_EQ(c.in_cancelled, 1);
    EXPECT_EQ(c.control_transfers, 2);

    dev.reset_counters();
    c = dev.counters();
    EXPECT_EQ(c.out_transfers + c.in_transfers + c.in_cancelled + c.control_transfers, 0);
    // Counting goes on from zero after a reset, on the same open handle.
    ASSERT_EQ(send({ECHO}), 0);
    EXPECT_EQ(dev.counters().out_transfers, 1);
}

}  // namespace
