// The board's log of OUT reports: the latest ones, in order and as sent,
// and never more than its bound however long the board is used.
#include "boardsim/model/board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using boardsim::Board;

// A report of an unknown command that carries its number n, length bytes long.
std::vector<uint8_t> numbered_report(long n, size_t length = 64) {
    std::vector<uint8_t> report(length, 0);
    report[0] = 0x03;
    report[1] = uint8_t(n & 0xff);
    report[2] = uint8_t((n >> 8) & 0xff);
    return report;
}

long number_of(const std::vector<uint8_t> &report) { return report[1] | (report[2] << 8); }

TEST(BoardOutLog, KeepsTheLatestReportsInOrderUpToItsBound) {
    Board board;
    const long sent = 3 * long(Board::OUT_LOG_REPORTS) + 5;
    for (long n = 1; n <= sent; ++n) {
        const std::vector<uint8_t> report = numbered_report(n, n == sent ? 40 : 64);
        board.on_out(report.data(), report.size());
    }
    const std::vector<std::vector<uint8_t>> log = board.out_log();
    ASSERT_EQ(log.size(), Board::OUT_LOG_REPORTS);
    for (size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(number_of(log[i]), sent - long(log.size()) + 1 + long(i)) << "entry " << i;
    EXPECT_EQ(log.back().size(), 40u) << "a short report is kept as sent";
    EXPECT_EQ(board.counters().out_reports, sent);
}

}  // namespace
