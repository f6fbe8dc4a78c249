// The self-test wait on the real wall clock: a controller that never reports
// is given up on once more than 10 whole seconds have passed.
#include "access/objects.h"
#include "boardsim/model/board.h"
#include "tests/support/connected_device.h"
#include "tests/support/emulated_board.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quillfen;

TEST(SelfTestWallClock, SilentControllerIsGivenUpOnAfterTenSeconds) {
    boardsim::BoardConfig config;
    config.controller.selftest.result.reported = false;
    quillfen::testing::EmulatedBoard board(config);
    quillfen::testing::Connected connected;
    ASSERT_EQ(connected.result, RESULT_OK);
    TouchDevice *device = connected.device;
    device->last_selftest_message[0] = 0x55;

    const auto start = std::chrono::steady_clock::now();
    touch_run_selftest(device, 0x01);
    const auto waited = std::chrono::steady_clock::now() - start;

    // Whole seconds: more than 10 have passed after at least 10 and at most 12.
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(13));
    EXPECT_EQ(device->last_selftest_message[0], 0);
    const long polls = board.board().with_controller([](boardsim::Controller &c) { return c.counters().message_count_reads; });
    EXPECT_GT(polls, 100);  // polled without pauses
}
