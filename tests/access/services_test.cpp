// Object registers, messages, self-test and diagnostic frames: through the
// real libusb against the emulated board where the conversation matters, on
// information blocks alone where only the byte interpretation does.
#include "access/controller_kind.h"
#include "access/diagnostic.h"
#include "access/registers.h"
#include "access/objects.h"
#include "boardsim/model/board.h"
#include "tests/support/connected_device.h"
#include "tests/support/emulated_board.h"
#include "tests/support/fast_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

using namespace quillfen;
using boardsim::BoardConfig;
using boardsim::ControllerConfig;
using boardsim::ObjectSpec;
using quillfen::testing::Connected;
using quillfen::testing::default_connect_exchanges;
using quillfen::testing::EmulatedBoard;
using quillfen::testing::second_per_reading;

namespace {

// The board and a connected device, with the board's counters and log taken
// from the moment of connecting on.
struct Rig {
    // The order of the members matters: the board must be there before the connection is opened,
    // and the log position is taken after it. Destruction runs the other way, so the connection
    // closes while the board still exists.
    EmulatedBoard board;
    Connected connected;
    size_t log_start;

    explicit Rig(BoardConfig config = {}) : board(std::move(config)), connected(), log_start(board.board().out_log().size()) {
        EXPECT_EQ(connected.result, RESULT_OK);
    }
    TouchDevice *device() { return connected.device; }
    boardsim::ControllerCounters counters() {
        return board.board().with_controller([](boardsim::Controller &c) { return c.counters(); });
    }
    // Runs a function on the simulated controller through the board and passes its result on;
    // tests use it to set registers or inspect state without adding to the conversation.
    template <class Fn> auto controller(Fn fn) { return board.board().with_controller(fn); }

    // One 0x51 register frame as the bridge saw it.
    struct Access {
        bool write;
        uint16_t address;
        std::vector<uint8_t> data;  // written bytes; for a read, empty
        size_t read_count;
        bool operator==(const Access &o) const {
            return write == o.write && address == o.address && data == o.data && read_count == o.read_count;
        }
    };
    // Decodes each OUT report since connecting as a register frame, so it suits tests that send
    // nothing else. Byte 2 counts the bytes written, the two address bytes included, byte 3 the
    // bytes to read, and bytes 4 and 5 hold the address, low byte first.
    std::vector<Access> conversation() {
        std::vector<Access> accesses;
        auto log = board.board().out_log();
        for (size_t i = log_start; i < log.size(); ++i) {
            const auto &f = log[i];
            uint16_t address = uint16_t(f[4] | (f[5] << 8));
            // A count of 2 is the address alone, which makes the frame a read. With 3, one data
            // byte follows at offset 6.
            if (f[2] > 2)
                accesses.push_back({true, address, {f.begin() + 6, f.begin() + 6 + (f[2] - 2)}, 0});
            else
                accesses.push_back({false, address, {}, f[3]});
        }
        return accesses;
    }
};

// rd and wr build the expected accesses, so a test can write a whole conversation as a list and
// compare it in one step, order included.
Rig::Access rd(uint16_t address, size_t count) { return {false, address, {}, count}; }
Rig::Access wr(uint16_t address, std::vector<uint8_t> data) { return {true, address, std::move(data), 0}; }

// GoogleTest finds this by argument type and uses it when two conversations differ. Addresses are
// printed in hex, data bytes and counts in decimal.
void PrintTo(const Rig::Access &a, std::ostream *os) {
    *os << (a.write ? "write " : "read ") << std::hex << "0x" << a.address << std::dec;
    if (a.write) {
        for (uint8_t b : a.data)
            *os << ' ' << int(b);
    } else {
        *os << " x" << a.read_count;
    }
}

// A layout with one object type changed (size 0 removes it).
std::vector<ObjectSpec> with_object(uint8_t type, uint16_t size) {
    std::vector<ObjectSpec> objects = boardsim::default_objects();
    // Only the first entry of the type is changed or removed.
    auto it = std::find_if(objects.begin(), objects.end(), [type](const ObjectSpec &o) { return o.type == type; });
    if (size == 0) {
        if (it != objects.end())
            objects.erase(it);
    } else if (it != objects.end()) {
        it->size = size;
    } else {
        // A type the default layout lacks goes to the end of the table, which lets a test check
        // that an order of steps does not come from the table's order.
        objects.push_back({type, size});
    }
    return objects;
}

BoardConfig board_with(std::vector<ObjectSpec> objects) {
    BoardConfig config;
    config.controller.objects = std::move(objects);
    return config;
}

// A device record loaded from a simulated controller's information block, no USB.
struct Offline {
    // Runs the real loader on the simulated block, so lookups behave as on a connected device.
    // There is no connection behind it: use it only with functions that interpret bytes.
    TouchDevice device{};
    explicit Offline(const ControllerConfig &config = {}) {
        EXPECT_EQ(touch_load_info(&device, boardsim::Controller(config).info_block()), RESULT_OK);
    }
};

ControllerConfig controller_with(std::vector<ObjectSpec> objects) {
    ControllerConfig config;
    config.objects = std::move(objects);
    return config;
}

// Asks the simulated controller and not the device record, so an expected address does not depend
// on the lookup code under test.
uint16_t address_of(Rig &b, uint8_t type) {
    return b.controller([type](boardsim::Controller &c) { return c.object_address(type); });
}

}  // namespace

// ---- user data and touch-screen configuration ------------------------------

TEST(UserData, ReadsAtMostTheObjectSize) {
    Rig b;
    const uint16_t at = address_of(b, 38);
    // The 64 values are all different and lie between 0x80 and 0xBF, so none equals the 0xEE that
    // marks untouched buffer bytes.
    b.controller([at](boardsim::Controller &c) {
        for (int i = 0; i < 64; ++i)
            c.poke(uint16_t(at + i), uint8_t(0xA0 ^ i));
    });
    uint8_t buffer[128];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(touch_read_user_data(b.device(), buffer, 45), RESULT_OK);
    EXPECT_EQ(buffer[44], 0xA0 ^ 44);
    EXPECT_EQ(buffer[45], 0xEE);

    std::memset(buffer, 0xEE, sizeof buffer);
    // The request exceeds the object's 64 bytes and is cut to them; byte 64 of the buffer must
    // keep its marker.
    ASSERT_EQ(touch_read_user_data(b.device(), buffer, 100), RESULT_OK);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(buffer[i], 0xA0 ^ i) << i;
    EXPECT_EQ(buffer[64], 0xEE);
    // One register read brings at most 58 bytes, so 45 bytes take one frame and 64 take two, the
    // second starting at offset 58.
    EXPECT_EQ(b.conversation(), (std::vector<Rig::Access>{rd(at, 45), rd(at, 58), rd(uint16_t(at + 58), 6)}));
}

TEST(UserData, BoardWithReadBackFaultChangesOneByte) {
    BoardConfig config;
    // Byte 63 is the object's last, so the fault is seen only by a check that reads all 64 bytes
    // back. Zeros are written and that byte returns 0xFF.
    config.controller.user_data_fault_byte = 63;
    Rig b(config);
    const uint16_t at = address_of(b, 38);
    const uint8_t pattern[64] = {};
    ASSERT_EQ(touch_write_registers(b.device(), pattern, at, sizeof pattern), RESULT_OK);
    uint8_t back[64];
    ASSERT_EQ(touch_read_user_data(b.device(), back, 64), RESULT_OK);
    EXPECT_EQ(std::count(back, back + 63, 0), 63);
    EXPECT_EQ(back[63], 0xFF);
}

TEST(UserData, NothingToReadLeavesTheDestinationAlone) {
    // Without object 38 the read succeeds and transfers nothing, so RESULT_OK does not tell a
    // caller that the buffer was filled. A null destination is refused even then.
    Rig b(board_with(with_object(38, 0)));
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(touch_read_user_data(b.device(), buffer, 8), RESULT_OK);
    EXPECT_EQ(touch_read_user_data(b.device(), nullptr, 8), RESULT_NO_MEMORY);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[7], 8);
    EXPECT_TRUE(b.conversation().empty());
}

TEST(UserData, NegativeMaximumReadsNothing) {
    Rig b;
    uint8_t buffer[4] = {9, 9, 9, 9};
    // A negative maximum must not be converted to an unsigned length, where -1 would become a huge
    // count and pass as the full object size.
    EXPECT_EQ(touch_read_user_data(b.device(), buffer, -1), RESULT_OK);
    EXPECT_EQ(touch_read_user_data(b.device(), buffer, INT32_MIN), RESULT_OK);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_TRUE(b.conversation().empty());
}

TEST(TouchscreenConfig, WritesTheThirtySixBytesAtObjectNine) {
    Rig b;
    TouchscreenConfig config;
    for (size_t i = 0; i < TOUCHSCREEN_CONFIG_BYTES; ++i)
        config.bytes[i] = uint8_t(0x40 + i);
    ASSERT_EQ(touch_write_touchscreen_config(&config, b.device()), RESULT_OK);
    const uint16_t at = address_of(b, 9);
    std::vector<uint8_t> expected(config.bytes, config.bytes + TOUCHSCREEN_CONFIG_BYTES);
    // The 36 bytes fit one frame, so the record reaches the controller in a single write.
    EXPECT_EQ(b.conversation(), (std::vector<Rig::Access>{wr(at, expected)}));
    // The object's bytes after the record are left as they were.
    EXPECT_EQ(b.controller([at](boardsim::Controller &c) { return c.peek(uint16_t(at + 36)); }), 0);
    // A null record is refused with RESULT_NO_MEMORY, the code a null destination gets in
    // touch_read_user_data.
    EXPECT_EQ(touch_write_touchscreen_config(nullptr, b.device()), RESULT_NO_MEMORY);
}

// Object 9 as the table describes it, and what the write makes of it.
struct ConfigCase {
    // The name becomes part of the test's name, so it must be unique and made of letters, digits
    // and underscores. PrintTo shows it in place of the raw bytes of the struct.
    const char *name;
    friend void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }
    uint16_t size;  // 0: absent
    ResultCode expected;
    // Kept apart from the expected code because one case returns RESULT_OK without writing
    // anything.
    bool writes;
};

class TouchscreenConfigSizes : public ::testing::TestWithParam<ConfigCase> {};

// Checks the traffic as well as the code: a refused record must not reach the controller even in
// part.
TEST_P(TouchscreenConfigSizes, RefusesWhatCannotHoldTheRecord) {
    Rig b(board_with(with_object(9, GetParam().size)));
    TouchscreenConfig config{};
    EXPECT_EQ(touch_write_touchscreen_config(&config, b.device()), GetParam().expected);
    EXPECT_EQ(b.conversation().size(), GetParam().writes ? 1u : 0u);
}

// 35 and 36 bytes are the two sides of the limit. An object of 256 bytes has a size that reads as
// 0, so the write finds no room, sends nothing and still reports success.
INSTANTIATE_TEST_SUITE_P(
    ObjectNine, TouchscreenConfigSizes,
    ::testing::Values(ConfigCase{"absent", 0, RESULT_OBJECT_NOT_FOUND, false},
                      ConfigCase{"shorter_than_the_record", 35, RESULT_OBJECT_NOT_FOUND, false},
                      ConfigCase{"exactly_the_record", 36, RESULT_OK, true},
                      ConfigCase{"size_reads_as_zero", 256, RESULT_OK, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- message count and draining --------------------------------------------

TEST(Messages, FlushReadsTheAnnouncedMessages) {
    BoardConfig config;
    config.controller.pending_messages = 3;
    Rig b(config);
    const uint16_t count = address_of(b, 44), processor = address_of(b, 5);
    uint8_t announced = 0;
    ASSERT_EQ(touch_message_count(b.device(), &announced), RESULT_OK);
    EXPECT_EQ(announced, 3);
    ASSERT_EQ(touch_flush_messages(b.device()), RESULT_OK);
    EXPECT_EQ(b.controller([](boardsim::Controller &c) { return c.queued_messages(); }), 0u);
    // The first count read is the test's own, the second the flush's; then one read follows per
    // announced message. Each takes 10 bytes, one less than the size of object 5.
    EXPECT_EQ(b.conversation(), (std::vector<Rig::Access>{rd(count, 1), rd(count, 1), rd(processor, 10),
                                                            rd(processor, 10), rd(processor, 10)}));
    // Nothing announced: nothing read, object 5 not even looked for.
    ASSERT_EQ(touch_flush_messages(b.device()), RESULT_OK);
    // Still 3 after the second flush, which read only the count.
    EXPECT_EQ(b.counters().message_reads, 3);
}

TEST(Messages, CountLargerThanTheQueueEndsTheDrainWithNoMessage) {
    BoardConfig config;
    config.controller.pending_messages = 1;
    // The controller announces 1 + 2 = 3 messages but holds one. The drain stops at the first
    // empty message, so the third read does not take place.
    config.controller.announced_extra = 2;
    Rig b(config);
    EXPECT_EQ(touch_flush_messages(b.device()), RESULT_NO_MESSAGE);
    EXPECT_EQ(b.counters().message_reads, 2);  // the second read finds report id 0xFF
}

TEST(Messages, QueueLengthIsAnnouncedUpTo255) {
    BoardConfig config;
    config.controller.pending_messages = 300;
    Rig b(config);
    uint8_t announced = 0;
    ASSERT_EQ(touch_message_count(b.device(), &announced), RESULT_OK);
    // The announcement is capped: cut to its low byte, 300 would read as 44 and most of the queue
    // would seem not to exist.
    EXPECT_EQ(announced, 255);
}

// Flush and wait have separate expectations because their buffers differ in size: the same layout
// can be drained and still be refused by the wait.
struct LayoutCase {
    const char *name;
    friend void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }
    uint8_t type;
    uint16_t size;  // 0: absent
    ResultCode flush;  // with one message pending
    ResultCode wait;
};

class MessageLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Object sizes the table may claim: no buffer is read beyond its end.
TEST_P(MessageLayouts, FlushAndWaitRefuseWhatTheirBuffersCannotHold) {
    BoardConfig config = board_with(with_object(GetParam().type, GetParam().size));
    config.controller.pending_messages = 1;
    Rig b(config);
    EXPECT_EQ(touch_flush_messages(b.device()), GetParam().flush);
    // Queues a message of object 9, which is no self-test result. A wait that accepts the layout
    // reads past it and ends in RESULT_TIMEOUT; the simulated clock, a second further at each
    // reading, keeps that short.
    b.controller([](boardsim::Controller &c) { c.queue_message(c.report_id(9)); });
    EXPECT_EQ(touch_wait_selftest_result(b.device(), second_per_reading), GetParam().wait);
}

// A message is one byte shorter than object 5. The wait holds 10 bytes and the flush 20, so sizes
// 11 and 12 straddle the first limit, 21 and 22 the second. A size that reads as 0 must be
// refused, not turned into a length.
INSTANTIATE_TEST_SUITE_P(
    ObjectTable, MessageLayouts,
    ::testing::Values(LayoutCase{"no_message_count", 44, 0, RESULT_OBJECT_NOT_FOUND, RESULT_OBJECT_NOT_FOUND},
                      LayoutCase{"no_message_processor", 5, 0, RESULT_OBJECT_NOT_FOUND, RESULT_OBJECT_NOT_FOUND},
                      LayoutCase{"message_of_10_bytes", 5, 11, RESULT_OK, RESULT_TIMEOUT},
                      LayoutCase{"message_of_11_bytes", 5, 12, RESULT_OK, RESULT_NO_MEMORY},
                      LayoutCase{"message_of_20_bytes", 5, 21, RESULT_OK, RESULT_NO_MEMORY},
                      LayoutCase{"message_of_21_bytes", 5, 22, RESULT_NO_MEMORY, RESULT_NO_MEMORY},
                      LayoutCase{"size_reads_as_zero", 5, 256, RESULT_NO_MEMORY, RESULT_NO_MEMORY}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MessageBytes, SlotAndEmptyMessage) {
    // An object of one byte leaves a message of 0 bytes, which the slot accepts; code that uses
    // the slot must cope with a length of 0.
    Offline zero_length(controller_with(with_object(5, 1)));
    MessageSlot slot{};
    ASSERT_EQ(message_slot(&zero_length.device, 10, &slot), RESULT_OK);
    EXPECT_EQ(slot.length, 0u);
    const uint8_t none[] = {0xFF, 0x00};
    // Report id 0xFF alone marks an empty message; the second byte plays no part. With a length of
    // 0 even the id must not be looked at.
    EXPECT_TRUE(message_is_empty(none, 2));
    EXPECT_FALSE(message_is_empty(none, 0));  // nothing read says nothing
    Offline healthy;
    EXPECT_EQ(selftest_message_outcome(&healthy.device, none, 2), RESULT_NOT_SELFTEST_MESSAGE);
}

// ---- self-test --------------------------------------------------------------

struct StatusCase {
    uint8_t status;
    ResultCode code;
};
// The last three rows have no code of their own and show the fallback. Status 0xFC gives the same
// RESULT_TIMEOUT as a wait that gives up, so only the stored message tells the two apart.
const StatusCase STATUS_TABLE[] = {
    {0xFE, RESULT_OK},
    {0x01, RESULT_SELFTEST_AVDD},
    {0x11, RESULT_SELFTEST_PIN_FAULT},
    {0x12, RESULT_SELFTEST_PIN_FAULT},
    {0x13, RESULT_SELFTEST_AND_GATE},
    {0x17, RESULT_SELFTEST_SIGNAL_LIMIT},
    {0x20, RESULT_SELFTEST_GAIN},
    {0xFC, RESULT_TIMEOUT},
    {0xFD, RESULT_NOT_SUPPORTED},
    {0x05, RESULT_UNEXPECTED_DATA},
    {0x00, RESULT_UNEXPECTED_DATA},
    {0xFF, RESULT_UNEXPECTED_DATA},
};

// Every status byte travels from the controller through the wait to its code,
// and the whole message, location bytes included, lands in last_selftest_message.
TEST(SelfTest, EveryStatusByteReachesItsCode) {
    BoardConfig config;
    // Row i is tied to test code 0x40 + i, so a single board can play the whole table: writing
    // 0x43 brings row 3, status 0x12.
    for (size_t i = 0; i < std::size(STATUS_TABLE); ++i)
        config.controller.selftest.per_code[uint8_t(0x40 + i)] = {STATUS_TABLE[i].status, 2, 6, 18};
    Rig b(config);
    const uint16_t selftest = address_of(b, 25);
    const uint8_t id = b.controller([](boardsim::Controller &c) { return c.report_id(25); });
    for (size_t i = 0; i < std::size(STATUS_TABLE); ++i) {
        SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << int(STATUS_TABLE[i].status));
        // Two neighbouring registers in one write: 0x03 enables the object and the test code in
        // the next one starts the test.
        const uint8_t start[] = {0x03, uint8_t(0x40 + i)};
        ASSERT_EQ(touch_write_registers(b.device(), start, selftest, 2), RESULT_OK);
        EXPECT_EQ(touch_wait_selftest_result(b.device()), STATUS_TABLE[i].code);
        // The bytes not listed are 0, so the comparison also shows that nothing of the previous
        // row's message is left.
        const uint8_t expected[SELFTEST_MESSAGE_BYTES] = {id, STATUS_TABLE[i].status, 2, 6, 18};
        EXPECT_EQ(std::memcmp(b.device()->last_selftest_message, expected, sizeof expected), 0);
        // The direct conversion must agree with what the wait returned for the same status.
        EXPECT_EQ(selftest_result_code(STATUS_TABLE[i].status), STATUS_TABLE[i].code);
    }
}

TEST(SelfTest, RunFollowsTheStepsInOrder) {
    // Object 22 comes last in the table and must still be disabled before 62, which shows that the
    // run follows its own order.
    BoardConfig config = board_with(with_object(22, 3));  // 22 added last, after 62
    config.controller.objects.push_back({100, 10, 2});    // two instances of a touch object
    config.controller.pending_messages = 1;
    config.controller.selftest.result = {0x12, 3, 1, 0};
    Rig b(config);
    // Addresses are taken from the controller up front, so the expected list below can be read as
    // the plain sequence of steps.
    const uint16_t st = address_of(b, 25), count = address_of(b, 44), msg = address_of(b, 5);
    const uint16_t t9 = address_of(b, 9), t15 = address_of(b, 15), t100 = address_of(b, 100);
    const uint16_t t62 = address_of(b, 62), t22 = address_of(b, 22);
    // Object 9 and the second instance of object 100 are enabled.
    b.controller([&](boardsim::Controller &c) {
        c.poke(t9, 0x83);
        c.poke(uint16_t(t100 + 10), 0x01);
    });
    touch_run_selftest(b.device(), 0x12);
    // Limit entries are 4 bytes each from st + 2. A disabled object costs one read and still uses
    // up its entry, so instance 1 of object 100 finds its limits at st + 2 + 2 * 4. Object 100 is
    // visited before 15 although the table lists it last.
    const std::vector<Rig::Access> expected = {
        rd(count, 1), rd(msg, 10),             // drain the pending message
        wr(st, {0x03}),                        // enable the self-test
        wr(t22, {0x00}), wr(t62, {0x00}),      // 22, 48, 54, 62 in that order, where present
        rd(t9, 1), rd(uint16_t(st + 2), 4),    // entry 0: object 9, enabled
        rd(t100, 1),                           // entry 1: object 100 instance 0, disabled
        rd(uint16_t(t100 + 10), 1), rd(uint16_t(st + 2 + 8), 4),  // entry 2: instance 1, enabled
        rd(t15, 1),                            // entry 3: object 15, disabled
        wr(uint16_t(st + 1), {0x12}),          // the test code starts the test
        rd(count, 1), rd(msg, 10),             // its result
    };
    EXPECT_EQ(b.conversation(), expected);
    const uint8_t id = b.controller([](boardsim::Controller &c) { return c.report_id(25); });
    const uint8_t message[SELFTEST_MESSAGE_BYTES] = {id, 0x12, 3, 1, 0};
    EXPECT_EQ(std::memcmp(b.device()->last_selftest_message, message, sizeof message), 0);
    // One start: enabling the object beforehand must not count as starting a test.
    EXPECT_EQ(b.counters().selftest_starts, 1);
}

TEST(SelfTest, OtherMessagesAndDelayAreWaitedThrough) {
    BoardConfig config;
    config.controller.selftest.result = {0x01};
    // Three messages of other objects come before the result and must be read and passed over, not
    // taken for the answer.
    config.controller.selftest.other_messages_first = 3;
    config.controller.selftest.delay_count_reads = 5;
    Rig b(config);
    touch_run_selftest(b.device(), 0x01);
    EXPECT_EQ(b.device()->last_selftest_message[1], 0x01);
    // The drain's count, then the wait: five reads before the result is queued and one that finds it.
    EXPECT_EQ(b.counters().message_count_reads, 1 + 6);
    // Three foreign messages and the result; nothing was pending for the drain.
    EXPECT_EQ(b.counters().message_reads, 3 + 1);
}

// A run that brings no result must not leave an earlier run's result behind:
// the sequence would report the earlier pass as this test's outcome.
TEST(SelfTest, RunWithoutResultLeavesNoEarlierResult) {
    BoardConfig config;
    // Only test code 0x12 stays silent. Code 0x01 passes first and leaves 0xFE in the stored
    // message, which the second run has to clear.
    config.controller.selftest.per_code[0x12].reported = false;
    Rig b(config);
    touch_run_selftest(b.device(), 0x01, second_per_reading);
    ASSERT_EQ(b.device()->last_selftest_message[1], 0xFE);
    touch_run_selftest(b.device(), 0x12, second_per_reading);
    const uint8_t zeros[SELFTEST_MESSAGE_BYTES] = {};
    EXPECT_EQ(std::memcmp(b.device()->last_selftest_message, zeros, sizeof zeros), 0);
    // After the clearing the stored id is 0, which belongs to no object; this is how a caller can
    // tell that no result came.
    EXPECT_FALSE(is_selftest_report_id(b.device(), b.device()->last_selftest_message[0]));
}

TEST(SelfTest, WaitGivesUpOnceMoreThanTenSecondsHavePassed) {
    BoardConfig config;
    config.controller.selftest.result.reported = false;
    Rig b(config);
    EXPECT_EQ(touch_wait_selftest_result(b.device(), second_per_reading), RESULT_TIMEOUT);
    // The start is one reading; the polls read 1 to 11 seconds after it, and
    // only the eleventh is more than 10.
    EXPECT_EQ(b.counters().message_count_reads, 11);
}

// The wait's own clock is the steady clock in whole seconds, not the wall
// clock that a time adjustment during the wait would move.
TEST(SelfTest, WaitMeasuresOnTheSteadyClock) {
    using namespace std::chrono;
    // The clock under test is read between two readings of the steady clock, cut to whole seconds
    // the same way. The bounds therefore hold even if a second ends in between.
    const seconds before = duration_cast<seconds>(steady_clock::now().time_since_epoch());
    const seconds read = steady_seconds();
    const seconds after = duration_cast<seconds>(steady_clock::now().time_since_epoch());
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

TEST(SelfTest, FailedSignalLimitReadEndsTheRunBeforeTheTestCode) {
    // The connect takes one exchange for the identification and the block in
    // 58-byte chunks; the run then reads the count, enables object 25, zeroes
    // object 62 and reads object 9's first register, which fails.
    BoardConfig config;
    // Faults are numbered by exchange from 1, so this hits the fourth exchange after connecting. A
    // change in how many exchanges the run makes before the limit read moves the fault to another
    // step.
    config.faults = {{default_connect_exchanges() + 4, boardsim::TransferFault::Kind::BadStatus}};
    Rig b(config);
    // Plants a pass from an earlier run: if the failed run left it in place, the last line would
    // find 0xFE.
    b.device()->last_selftest_message[1] = 0xFE;
    touch_run_selftest(b.device(), 0x01);
    const std::vector<Rig::Access> conversation = b.conversation();
    ASSERT_EQ(conversation.size(), 4u);
    // The failing read is the last access: no limits are read and no test code is written after
    // it.
    EXPECT_EQ(conversation[3], rd(address_of(b, 9), 1));
    EXPECT_EQ(b.counters().selftest_starts, 0);
    EXPECT_EQ(b.device()->last_selftest_message[1], 0);
}

TEST(SelfTest, NoSelfTestObjectKeepsTheStoredMessage) {
    // With no object 25 the run ends after the drain, before it clears the stored message, so
    // callers find whatever was there before.
    Rig b(board_with(with_object(25, 0)));
    b.device()->last_selftest_message[0] = 7;
    touch_run_selftest(b.device(), 0x01);
    EXPECT_EQ(b.device()->last_selftest_message[0], 7);
    EXPECT_EQ(b.conversation().size(), 1u);  // only the drain's count
}

TEST(SelfTestBytes, ReportIdsAndMessageLengths) {
    Offline o;
    TouchDevice &d = o.device;
    uint8_t selftest_id = 0;
    // Takes the id from the loaded table, so the test does not depend on where the default layout
    // puts object 25. Id 0 belongs to no object and can stand for not found.
    for (uint8_t id = 0; id < d.report_id_count; ++id)
        if (d.report_ids[id].object_type == 25)
            selftest_id = id;
    ASSERT_NE(selftest_id, 0);

    // Ids run from 0 to report_id_count - 1, so the count itself is the first one outside the
    // table and must not be used as an index.
    const uint8_t beyond[] = {d.report_id_count, 0xFE};
    EXPECT_EQ(selftest_status_code(&d, beyond, 2), RESULT_NOT_SELFTEST_MESSAGE);
    const uint8_t other[] = {1, 0xFE};
    EXPECT_EQ(selftest_status_code(&d, other, 2), RESULT_NOT_SELFTEST_MESSAGE);
    const uint8_t none[] = {0xFF, 0xFE};
    EXPECT_EQ(selftest_status_code(&d, none, 2), RESULT_NOT_SELFTEST_MESSAGE);
    EXPECT_EQ(d.last_selftest_message[0], 0);  // untouched by other messages

    // A longer message keeps its first 10 bytes; a one-byte message has no status.
    uint8_t longer[20];
    // Every byte differs from its neighbours, so a shifted copy would be noticed; the status is
    // set afterwards.
    for (int i = 0; i < 20; ++i)
        longer[i] = uint8_t(i == 0 ? selftest_id : 0x30 + i);
    longer[1] = 0x12;
    EXPECT_EQ(selftest_status_code(&d, longer, sizeof longer), RESULT_SELFTEST_PIN_FAULT);
    EXPECT_EQ(std::memcmp(d.last_selftest_message, longer, SELFTEST_MESSAGE_BYTES), 0);
    // The id matches, so even this short message replaces the stored one. Bytes it does not bring
    // become 0; otherwise the pin fault from the call before would seem to belong to it.
    EXPECT_EQ(selftest_status_code(&d, longer, 1), RESULT_UNEXPECTED_DATA);
    EXPECT_EQ(d.last_selftest_message[1], 0);
    EXPECT_EQ(d.last_selftest_message[9], 0);
}

// ---- diagnostic frames ------------------------------------------------------

namespace {

// Prepares and reads a frame in one go. The reader stays accessible so that a test can check the
// layout diag_prepare chose as well as the values.
struct Frame {
    DiagnosticReader reader{};
    ResultCode result;  // the frame's, or the failed preparation's
    Frame(TouchDevice *device, uint8_t mode) {
        // Device and mode must be set before diag_prepare, which derives the layout from them. The
        // read is skipped when the preparation fails, so its code is the one kept.
        reader.device = device;
        reader.mode = mode;
        result = diag_prepare(&reader);
        if (result == RESULT_OK)
            result = diag_read_frame(&reader);
    }
};

// The board's value of a node in the mode, as the station receives it.
std::vector<uint16_t> board_values(Rig &b, uint8_t mode, int rows, int cols, int bands = 1) {
    return b.controller([&](boardsim::Controller &c) {
        std::vector<uint16_t> values(size_t(rows) * cols, 0);
        // With bands, each is cols / bands wide and a remainder belongs to none: 52 columns in 3
        // bands cover 51. The uncovered nodes keep the 0 they were created with.
        const int covered = bands == 1 ? cols : cols / bands * bands;
        for (int x = 0; x < rows; ++x)
            for (int y = 0; y < covered; ++y)
                values[size_t(x) * cols + y] = mode == DIAG_MODE_REFERENCES ? c.diagnostic().reference(x, y)
                                                                            : uint16_t(c.diagnostic().delta(x, y));
        return values;
    });
}

// The command bytes written to the diagnostic command register, in order.
std::vector<uint8_t> commands(Rig &b) {
    // The diagnostic command register is the sixth byte of object 6. Polls read the same address,
    // so only writes are collected.
    const uint16_t reg = uint16_t(address_of(b, 6) + 5);
    std::vector<uint8_t> bytes;
    for (const Rig::Access &a : b.conversation())
        if (a.write && a.address == reg)
            bytes.push_back(a.data[0]);
    return bytes;
}

}  // namespace

TEST(Diagnostic, OnePassFrameOf26Pages) {
    Rig b;
    Frame f(b.device(), DIAG_MODE_REFERENCES);
    ASSERT_EQ(f.result, RESULT_OK);
    EXPECT_EQ(f.reader.passes, 1);
    // 32 * 52 nodes of 2 bytes are 3328 bytes, and 26 pages of 128 data bytes hold exactly that.
    EXPECT_EQ(f.reader.pages_per_pass, 26);
    EXPECT_EQ(f.reader.page_data_bytes, 128);
    EXPECT_EQ(f.reader.values, board_values(b, DIAG_MODE_REFERENCES, MATRIX_X_LINES, MATRIX_Y_LINES));
    // The mode byte asks for the first page and each of the other 25 is requested by the next-page
    // command.
    std::vector<uint8_t> expected(26, DIAG_NEXT_PAGE);
    expected[0] = DIAG_MODE_REFERENCES;
    EXPECT_EQ(commands(b), expected);
    const auto counters = b.counters();
    EXPECT_EQ(counters.command_writes, 26);
    EXPECT_EQ(counters.command_polls, 26);
    EXPECT_EQ(counters.page_reads, 26);
    // Per page: the command write, one poll and 130 bytes in three chunks.
    EXPECT_EQ(b.conversation().size(), 26u * 5);
}

TEST(Diagnostic, DeltasAndOverriddenNodesReadBackExactly) {
    BoardConfig config;
    // The first and the last node are among the overrides, so an offset error at either end of the
    // frame shows. Each entry gives x, y, the reference and the delta.
    config.controller.diagnostic.nodes = {{0, 0, 32000, 1000}, {MATRIX_X_LINES - 1, MATRIX_Y_LINES - 1, 13999, -200}, {10, 20, 18001, 0}};
    config.controller.diagnostic.busy_polls = 2;
    Rig b(config);
    Frame deltas(b.device(), DIAG_MODE_DELTAS);
    ASSERT_EQ(deltas.result, RESULT_OK);
    EXPECT_EQ(deltas.reader.values, board_values(b, DIAG_MODE_DELTAS, MATRIX_X_LINES, MATRIX_Y_LINES));
    EXPECT_EQ(deltas.reader.values[0], 1000);
    // Values are kept unsigned in both modes; a delta has to be cast back, since -200 is stored as
    // 65336.
    EXPECT_EQ(int16_t(deltas.reader.values[MATRIX_NODES - 1]), -200);
    // A second frame in another mode over the same connection: it must start again with its own
    // mode byte, not go on from the deltas' last page.
    Frame references(b.device(), DIAG_MODE_REFERENCES);
    ASSERT_EQ(references.result, RESULT_OK);
    EXPECT_EQ(references.reader.values[0], 32000);
    EXPECT_EQ(references.reader.values[10 * MATRIX_Y_LINES + 20], 18001);
    EXPECT_EQ(b.counters().command_polls, 2 * 26 * 3);  // two busy reads, then the one that finds 0
}

TEST(Diagnostic, BandedLayoutOfFamilyA0) {
    BoardConfig config;
    // The family alone selects the banded layout here; the configured matrix size is left at its
    // default.
    config.controller.family_id = 0xA0;
    config.controller.variant_id = 0x00;
    Rig b(config);
    Frame f(b.device(), DIAG_MODE_REFERENCES);
    ASSERT_EQ(f.result, RESULT_OK);
    EXPECT_EQ(f.reader.x_count, 27);  // whatever the X size says
    EXPECT_EQ(f.reader.passes, 3);
    EXPECT_EQ(f.reader.columns_per_pass, 17);
    EXPECT_EQ(f.reader.total_values, 27 * MATRIX_Y_LINES);
    // Three bands of 17 columns; column 51 lies in no band and stays 0.
    EXPECT_EQ(f.reader.values, board_values(b, DIAG_MODE_REFERENCES, 27, MATRIX_Y_LINES, 3));
    EXPECT_EQ(f.reader.values[51], 0);
    // A pass holds 27 * 17 = 459 values, 918 bytes, which needs 8 pages of 128. Three passes give
    // 24 commands.
    std::vector<uint8_t> expected(24, DIAG_NEXT_PAGE);
    expected[0] = DIAG_MODE_REFERENCES;  // later passes start with 0x01 as well
    EXPECT_EQ(commands(b), expected);
}

TEST(Diagnostic, CommandNeverTakenTimesOutAfter501Polls) {
    BoardConfig config;
    config.controller.diagnostic.stuck_page = 2;
    Rig b(config);
    Frame f(b.device(), DIAG_MODE_REFERENCES);
    EXPECT_EQ(f.result, RESULT_TIMEOUT);
    const auto counters = b.counters();
    // Pages 0 and 1 take one poll each. Page 2 is polled 501 times and then given up, so its data
    // is not read.
    EXPECT_EQ(counters.command_polls, 2 + 501);
    EXPECT_EQ(counters.page_reads, 2);
}

TEST(Diagnostic, CommandTakenOnThe501stPollStillSucceeds) {
    BoardConfig config;
    // The other side of the limit: 500 busy polls, then the last permitted one finds the command
    // taken.
    config.controller.diagnostic.busy_polls = 500;
    // One line of 52 values is 104 bytes and fits a single page, so the poll count below belongs
    // to one command.
    config.controller.matrix_x = 1;  // one page
    config.controller.matrix_y = MATRIX_Y_LINES;
    Rig b(config);
    Frame f(b.device(), DIAG_MODE_REFERENCES);
    EXPECT_EQ(f.result, RESULT_OK);
    EXPECT_EQ(b.counters().command_polls, 501);
}

// A page of -1 switches that fault off. page_reads is the faulty page's number plus one, because
// the page has to be read before its header can be checked.
struct HeaderCase {
    const char *name;
    friend void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }
    int wrong_number_page;
    int wrong_mode_page;
    long page_reads;
};

class DiagnosticHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DiagnosticHeaders, WrongHeaderEndsTheFrame) {
    BoardConfig config;
    config.controller.diagnostic.wrong_number_page = GetParam().wrong_number_page;
    config.controller.diagnostic.wrong_mode_page = GetParam().wrong_mode_page;
    Rig b(config);
    Frame f(b.device(), DIAG_MODE_DELTAS);
    EXPECT_EQ(f.result, RESULT_UNEXPECTED_DATA);
    EXPECT_EQ(b.counters().page_reads, GetParam().page_reads);
}

// The last case puts the fault on page 25, the final one, so a frame that is otherwise complete
// must still be rejected.
INSTANTIATE_TEST_SUITE_P(Pages, DiagnosticHeaders,
                         ::testing::Values(HeaderCase{"page_number_off_by_one", 3, -1, 4},
                                           HeaderCase{"first_page_of_another_mode", -1, 0, 1},
                                           HeaderCase{"last_page_number", 25, -1, 26}),
                         [](const auto &info) { return std::string(info.param.name); });

struct PrepareCase {
    const char *name;
    friend void PrintTo(const PrepareCase &c, std::ostream *os) { *os << c.name; }
    uint8_t type;
    uint16_t size;  // 0: absent
    uint8_t mode;
    ResultCode expected;
};

class DiagnosticPrepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(DiagnosticPrepare, RefusesMissingObjectsAndUnknownModes) {
    // Preparation needs only the object table, so no board is involved.
    Offline o(controller_with(with_object(GetParam().type, GetParam().size)));
    DiagnosticReader reader{};
    reader.device = &o.device;
    reader.mode = GetParam().mode;
    EXPECT_EQ(diag_prepare(&reader), GetParam().expected);
    // A refused preparation must leave no buffers behind that could pass for a prepared reader.
    if (GetParam().expected != RESULT_OK) {
        EXPECT_TRUE(reader.page_buffer.empty());
        EXPECT_TRUE(reader.values.empty());
    }
}

// The page header takes 2 bytes and a value 2 more, so 4 is the smallest usable size; 3 leaves
// half a value. The last case has both errors and shows that the objects are checked before the
// mode.
INSTANTIATE_TEST_SUITE_P(
    ObjectTable, DiagnosticPrepare,
    ::testing::Values(PrepareCase{"no_command_processor", 6, 0, 0x11, RESULT_OBJECT_NOT_FOUND},
                      PrepareCase{"no_diagnostic_data", 37, 0, 0x11, RESULT_OBJECT_NOT_FOUND},
                      PrepareCase{"data_size_reads_as_zero", 37, 256, 0x11, RESULT_OBJECT_NOT_FOUND},
                      PrepareCase{"data_of_one_byte", 37, 1, 0x11, RESULT_OBJECT_NOT_FOUND},
                      PrepareCase{"data_of_two_bytes", 37, 2, 0x10, RESULT_OBJECT_NOT_FOUND},
                      PrepareCase{"data_of_three_bytes", 37, 3, 0x10, RESULT_OBJECT_NOT_FOUND},
                      PrepareCase{"data_of_four_bytes", 37, 4, 0x10, RESULT_OK},
                      PrepareCase{"unknown_mode", 37, 130, 0x12, RESULT_INVALID_PARAM},
                      PrepareCase{"missing_object_before_mode", 6, 0, 0x12, RESULT_OBJECT_NOT_FOUND}),
    [](const auto &info) { return std::string(info.param.name); });

// A reader that diag_prepare has not filled (or whose preparation failed)
// reads nothing: no command reaches the controller.
TEST(Diagnostic, UnpreparedReaderIsRefusedWithoutTraffic) {
    Rig b;
    // Two ways to be unprepared: this reader has a valid mode but was not given to diag_prepare,
    // the other was refused by it.
    DiagnosticReader fresh{};
    fresh.device = b.device();
    fresh.mode = DIAG_MODE_DELTAS;
    DiagnosticReader failed{};
    failed.device = b.device();
    failed.mode = 0x12;
    ASSERT_EQ(diag_prepare(&failed), RESULT_INVALID_PARAM);
    // Both entry points must refuse by themselves, since a caller can ask for a single page
    // without going through the frame.
    for (DiagnosticReader *reader : {&fresh, &failed}) {
        EXPECT_EQ(diag_read_frame(reader), RESULT_INVALID_PARAM);
        EXPECT_EQ(diag_read_page(reader), RESULT_INVALID_PARAM);
    }
    EXPECT_TRUE(b.conversation().empty());
}

TEST(DiagnosticBytes, LastPageSurplusIsDroppedAndOddPagesStayInBounds) {
    // Size 102 gives 50 values a page, so 34 pages carry 1700 values for 1664 nodes and the last
    // 36 must be dropped. Size 129 leaves an odd byte at the end of each page, and size 4 holds
    // one value a page.
    for (uint16_t size : {102, 129, 4}) {
        SCOPED_TRACE(size);
        Offline o(controller_with(with_object(37, size)));
        DiagnosticReader reader{};
        reader.device = &o.device;
        reader.mode = DIAG_MODE_DELTAS;
        ASSERT_EQ(diag_prepare(&reader), RESULT_OK);
        // Pages whose every value is its position in the frame.
        uint16_t next = 0;
        // Sets the write position for the pass; it has to come before the first page is unpacked.
        diag_begin_pass(&reader, 0);
        // The loop counts in the reader's own page field, as the unpacking works on the reader's
        // state and takes no page argument.
        for (reader.page = 0; reader.page < reader.pages_per_pass; ++reader.page) {
            // Starts behind the 2 header bytes and stops before an unpaired last byte, so the
            // counter advances only for whole values.
            for (size_t i = 2; i + 1 < reader.page_buffer.size(); i += 2) {
                reader.page_buffer[i] = uint8_t(next);
                reader.page_buffer[i + 1] = uint8_t(next >> 8);
                ++next;
            }
            diag_unpack_page(&reader);
        }
        ASSERT_EQ(reader.values.size(), size_t(MATRIX_NODES));
        // A value that was skipped, repeated or shifted makes the first wrong position differ from
        // its index.
        for (size_t i = 0; i < reader.values.size(); ++i)
            ASSERT_EQ(reader.values[i], i) << i;
    }
}

TEST(DiagnosticBytes, BandedFrameOfNarrowMatrixStaysInBounds) {
    ControllerConfig config;
    config.family_id = 0xA0;
    // Two columns in three bands give 2 / 3 = 0 columns a band, so no value has a place and the
    // column limit is reached at once.
    config.matrix_y = 2;  // a band of no columns
    Offline o(config);
    DiagnosticReader reader{};
    reader.device = &o.device;
    reader.mode = DIAG_MODE_REFERENCES;
    ASSERT_EQ(diag_prepare(&reader), RESULT_OK);
    EXPECT_EQ(reader.columns_per_pass, 0);
    // The pages carry data all the same, which the unpacking has to handle without writing outside
    // the 27 * 2 values.
    std::fill(reader.page_buffer.begin(), reader.page_buffer.end(), 0x11);
    for (int pass = 0; pass < reader.passes; ++pass) {
        diag_begin_pass(&reader, pass);
        for (reader.page = 0; reader.page < reader.pages_per_pass; ++reader.page)
            diag_unpack_page(&reader);
    }
    EXPECT_EQ(reader.values.size(), 27u * 2);
    // Bounds the row as well: with empty bands it must not keep growing with every value in the
    // pages.
    EXPECT_LE(reader.row, reader.x_count + 1);
}

TEST(DiagnosticBytes, UnpreparedReaderReadsNothing) {
    // There is not even a device here, so each step has to notice the missing preparation before
    // using it. An empty page buffer counts as a wrong header, and unpacking it adds no values.
    DiagnosticReader reader{};
    EXPECT_EQ(diag_read_page(&reader), RESULT_INVALID_PARAM);
    EXPECT_EQ(diag_check_page(&reader), RESULT_UNEXPECTED_DATA);
    diag_unpack_page(&reader);
    EXPECT_TRUE(reader.values.empty());
}
