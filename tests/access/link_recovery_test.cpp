// A bridge that answers the touch test's stream command with a short report
// fails that reading cycle; the station must then connect again and pass a
// whole run on the same board, without a replug. Tried at the stream command
// of every reading cycle of a passing run in turn.
#include "sequence/report_texts.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillfen;
using boardsim::BoardConfig;
using boardsim::TransferFault;
using quillfen::testing::PanelEvent;
using quillfen::testing::quick_finger;
using quillfen::testing::Station;

namespace {

bool is_stream_command(const std::vector<uint8_t> &report) {
    return report.size() >= 2 && report[0] == 0x02 && report[1] == 0xE1;
}

// Verdict and fail lines of the events from `from` on.
struct Outcome {
    int verdicts = 0;
    int fails = 0;
};
Outcome outcome_since(const Station &station, size_t from) {
    Outcome o;
    const std::vector<PanelEvent> events = station.panel.workerEvents();
    for (size_t i = from; i < events.size(); ++i) {
        o.verdicts += events[i].type == PanelEvent::Type::Append && events[i].kind == TextKind::Verdict;
        o.fails += events[i].type == PanelEvent::Type::Append && events[i].kind == TextKind::Fail;
    }
    return o;
}

}  // namespace

TEST(LinkRecovery, ShortReplyToEachStreamCommandIsRecoveredWithoutReplug) {
    // Where the stream commands of a passing run fall among the board's OUT reports.
    std::vector<long> stream_commands;
    {
        Station reference(quick_finger());
        reference.run();
        ASSERT_EQ(outcome_since(reference, 0).verdicts, 1);
        const auto log = reference.board.board().out_log();
        ASSERT_LT(log.size(), boardsim::Board::OUT_LOG_REPORTS)
            << "the log must reach back to the board's first report";
        for (size_t i = 0; i < log.size(); ++i)
            if (is_stream_command(log[i]))
                stream_commands.push_back(long(i) + 1);
    }
    ASSERT_GE(stream_commands.size(), 2u);

    for (size_t cycle = 0; cycle < stream_commands.size(); ++cycle) {
        SCOPED_TRACE("short reply at the stream command of reading cycle " + std::to_string(cycle + 1));
        BoardConfig config = quick_finger();
        config.faults = {{stream_commands[cycle], TransferFault::Kind::ShortReply}};
        Station station(config);
        station.run();
        const Outcome failed = outcome_since(station, 0);
        EXPECT_EQ(failed.fails, 1);
        EXPECT_EQ(failed.verdicts, 0);
        EXPECT_EQ(station.streams(), long(cycle) + 1);

        // As the window does on a device event, then the operator's next run.
        ASSERT_EQ(station.context.Connect(), RESULT_OK);
        const size_t from = station.panel.workerEvents().size();
        station.run();
        const Outcome passed = outcome_since(station, from);
        EXPECT_EQ(passed.fails, 0);
        EXPECT_EQ(passed.verdicts, 1);
    }
}
