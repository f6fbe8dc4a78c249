// Whole runs of the test sequence against the emulated board: the report the
// operator reads (every text, its kind, the scroll requests and the Test
// button in order), how a run ends after a failure, and what the run leaves
// in the controller and on the map.
#include "tests/support/expected_report.h"
#include "tests/support/fast_clock.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <vector>

using namespace quillfen;
using quillfen::testing::fast_clock;
using quillfen::testing::PanelEvent;
using quillfen::testing::quick_finger;
using quillfen::testing::Station;
using boardsim::BoardConfig;

namespace {

using quillfen::testing::expected::ADVICE_HEADER;
using quillfen::testing::expected::FAIL_LINES;
using quillfen::testing::expected::HEADINGS;
using quillfen::testing::expected::IC_ADVICE;
using quillfen::testing::expected::PASS_LINES;
using quillfen::testing::expected::POWER_ADVICE;
using quillfen::testing::expected::short_advice;
using quillfen::testing::expected::USB_ADVICE;
using quillfen::testing::expected::VERDICT;

PanelEvent append(const std::string &text, TextKind kind) { return PanelEvent::append(text, kind); }
PanelEvent scroll() { return PanelEvent::scroll(); }
PanelEvent button(bool on) { return PanelEvent::button(on); }

// What the worker writes up to and including the pass lines of tests 1..n.
std::vector<PanelEvent> passed_up_to(int n) {
    std::vector<PanelEvent> events = {button(false), PanelEvent::clear(),
                                      append("<header>", TextKind::Header)};
    for (int i = 0; i < n; ++i) {
        events.push_back(append(HEADINGS[i], TextKind::Heading));
        events.push_back(append(PASS_LINES[i], TextKind::Pass));
        events.push_back(scroll());
        events.push_back(scroll());
    }
    return events;
}

std::vector<PanelEvent> failed_with_advice(int test, const std::vector<std::string> &advice) {
    std::vector<PanelEvent> events = passed_up_to(test - 1);
    events.push_back(append(HEADINGS[test - 1], TextKind::Heading));
    events.push_back(append(ADVICE_HEADER, TextKind::Advice));
    for (const std::string &line : advice)
        events.push_back(append(line, TextKind::Advice));
    events.push_back(button(true));
    events.push_back(append(FAIL_LINES[test - 1], TextKind::Fail));
    events.push_back(scroll());
    return events;
}

std::vector<PanelEvent> failed_without_advice(int test) {
    std::vector<PanelEvent> events = passed_up_to(test - 1);
    events.push_back(append(HEADINGS[test - 1], TextKind::Heading));
    events.push_back(append(FAIL_LINES[test - 1], TextKind::Fail));
    events.push_back(scroll());
    return events;
}

std::vector<PanelEvent> full_pass() {
    std::vector<PanelEvent> events = passed_up_to(7);
    events.push_back(scroll());
    events.push_back(button(true));
    events.push_back(append(VERDICT, TextKind::Verdict));
    events.push_back(scroll());
    return events;
}

// The worker's calls with the header's text replaced by "<header>", once it
// has been checked to be a well-formed timestamp close to `started`.
std::vector<PanelEvent> report_of(const Station &station, std::time_t started) {
    std::vector<PanelEvent> events = station.panel.workerEvents();
    if (events.size() >= 3 && events[2].type == PanelEvent::Type::Append &&
        events[2].kind == TextKind::Header) {
        static const std::regex format(
            "\\[此次样品测试时间是: (\\d{4})年(\\d{2})月(\\d{2})日 - (\\d{2})时(\\d{2})分(\\d{2})秒\\]\r\n\r\n");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(events[2].text, m, format)) << events[2].text;
        if (!m.empty()) {
            std::tm local{};
            local.tm_year = std::stoi(m[1]) - 1900;
            local.tm_mon = std::stoi(m[2]) - 1;
            local.tm_mday = std::stoi(m[3]);
            local.tm_hour = std::stoi(m[4]);
            local.tm_min = std::stoi(m[5]);
            local.tm_sec = std::stoi(m[6]);
            local.tm_isdst = -1;
            const std::time_t shown = std::mktime(&local);
            EXPECT_GE(shown, started);
            EXPECT_LE(shown, started + 5);
        }
        events[2].text = "<header>";
    }
    return events;
}

std::vector<uint8_t> object_bytes(Station &station, uint8_t type, size_t count) {
    return station.board.board().with_controller([&](boardsim::Controller &c) {
        std::vector<uint8_t> bytes;
        const uint16_t at = c.object_address(type);
        for (size_t i = 0; i < count; ++i)
            bytes.push_back(c.peek(uint16_t(at + i)));
        return bytes;
    });
}

const std::vector<uint8_t> TOUCH_SETTINGS = {
    0x81, 0x00, 0x00, 0x20, 0x34, 0x00, 0x20, 0xFF, 0x01, 0x00, 0x0A, 0x0F,
    0x01, 0x41, 0x0A, 0x14, 0x1E, 0x14, 0xFF, 0x0F, 0xFF, 0x0F, 0x05, 0xF6,
    0x05, 0x05, 0x00, 0x00, 0x00, 0x00, 0x20, 0x14, 0x33, 0x35, 0x00, 0x01,
};
const std::vector<uint8_t> POWER_SETTINGS = {0xFF, 0xFF, 0xFF, 0x03};

TEST(FullRun, EveryTestPassesAndTheVerdictFollowsAPauseOfOneSecond) {
    Station station(quick_finger());
    // Test 3's pattern in the user data; the settings reach the controller
    // after test 3 and before test 4.
    std::vector<uint8_t> userData, touchAtPass3, touchAtHeading4, powerAtHeading4;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (e.text == PASS_LINES[2]) {
            userData = object_bytes(station, 38, 64);
            touchAtPass3 = object_bytes(station, 9, 36);
        }
        if (e.text == HEADINGS[3]) {
            touchAtHeading4 = object_bytes(station, 9, 36);
            powerAtHeading4 = object_bytes(station, 7, 4);
        }
    };
    const std::time_t started = std::time(nullptr);
    station.run();

    const std::vector<PanelEvent> report = report_of(station, started);
    EXPECT_EQ(report, full_pass());
    EXPECT_EQ(station.panel.windowEvents(), std::vector<PanelEvent>{scroll()});
    EXPECT_TRUE(station.panel.buttonEnabled());

    // One second between the last pass line and the enabled button.
    const auto events = station.panel.workerEvents();
    auto at = [&](const PanelEvent &wanted) {
        for (const PanelEvent &e : events)
            if (e == wanted)
                return e.at;
        ADD_FAILURE() << "no " << wanted;
        return std::chrono::steady_clock::time_point{};
    };
    EXPECT_GE(at(button(true)) - at(append(PASS_LINES[6], TextKind::Pass)),
              std::chrono::milliseconds(1000));

    EXPECT_NE(touchAtPass3, TOUCH_SETTINGS);
    EXPECT_EQ(touchAtHeading4, TOUCH_SETTINGS);
    EXPECT_EQ(powerAtHeading4, POWER_SETTINGS);
    std::vector<uint8_t> pattern(64);
    for (size_t k = 0; k < pattern.size(); ++k)
        pattern[k] = uint8_t(k);
    EXPECT_EQ(userData, pattern);

    // The map shows the last deltas on -500..500 with every node touched.
    MapData live;
    station.map->CopyLive(&live);
    EXPECT_EQ(live.rows, 32);
    EXPECT_EQ(live.cols, 52);
    EXPECT_EQ(live.rangeMax, 500);
    EXPECT_EQ(live.rangeMin, -500);
    EXPECT_TRUE(station.map->AllNodesHaveState(NODE_TOUCHED));
    const long streams = station.streams();
    EXPECT_GE(streams, station.board.board().with_stream(
                           [](boardsim::DeltaStream &s) { return s.cycles_per_pass(); }) - 1);
}

// Variant 0x0B passes test 2 like 0x00, and its firmware takes the third
// set of streaming frames.
TEST(FullRun, VariantBWithItsOwnFirmwarePassesOnItsOwnFrames) {
    BoardConfig config = quick_finger();
    config.controller.variant_id = 0x0B;
    config.controller.version = 0x20;
    config.controller.build = 0x01;
    Station station(config);
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), full_pass());

    // The last reading cycle's ten frames end the OUT log.
    const auto log = station.board.board().out_log();
    ASSERT_GE(log.size(), 10u);
    const auto &first = log[log.size() - 10];
    const auto &read = log[log.size() - 9];
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 5),
              (std::vector<uint8_t>{0x01, 0x86, 0xFB, 0x74, 0x22}));
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 6),
              (std::vector<uint8_t>{0x01, 0x51, 0x02, 0x3C, 0xA1, 0x02}));
}

// The power object takes as many setting bytes as it has, never more.
TEST(FullRun, AShortPowerObjectReceivesOnlyItsOwnBytes) {
    BoardConfig config = quick_finger();
    for (auto &object : config.controller.objects)
        if (object.type == 7)
            object.size = 3;
    Station station(config);
    std::vector<uint8_t> powerAtHeading4;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (e.text == HEADINGS[3])
            powerAtHeading4 = object_bytes(station, 7, 4);
    };
    const std::vector<uint8_t> before = object_bytes(station, 7, 4);
    station.run();
    EXPECT_EQ(powerAtHeading4, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, before[3]}));
    EXPECT_NE(before[3], 0x03);
}

// Test 6 shows the raw values on the raw range, 14000..18000.
TEST(RawDataRun, TheMapShowsTheRawRange) {
    Station station(quick_finger());
    MapData atPass6;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (e.text == PASS_LINES[5])
            station.map->CopyLive(&atPass6);
    };
    station.run();
    EXPECT_EQ(atPass6.rangeMax, 18000);
    EXPECT_EQ(atPass6.rangeMin, 14000);
}

// A run whose test fails on a finding about the board: the heading, the
// advice, the enabled Test button, the fail line, and nothing after it.
struct FindingCase {
    const char *name;
    void (*board)(BoardConfig &);
    int test;
    std::vector<std::string> advice;
};
void PrintTo(const FindingCase &c, std::ostream *out) { *out << c.name; }

boardsim::SelfTestResult located(uint8_t status, uint8_t kind, uint8_t x, uint8_t y) {
    boardsim::SelfTestResult r;
    r.status = status;
    r.kind = kind;
    r.x_plus_one = x;
    r.y_plus_one = y;
    return r;
}

const FindingCase FINDINGS[] = {
    {"NoBridge", [](BoardConfig &c) { c.present = false; }, 1, USB_ADVICE},
    {"BadChecksum", [](BoardConfig &c) { c.controller.corrupt_checksum = true; }, 1, USB_ADVICE},
    {"WrongFamily", [](BoardConfig &c) { c.controller.family_id = 0xA1; }, 2, IC_ADVICE},
    {"Variant0C", [](BoardConfig &c) { c.controller.variant_id = 0x0C; }, 2, IC_ADVICE},
    {"Matrix24x52",
     [](BoardConfig &c) {
         c.controller.variant_id = 0x0B;
         c.controller.matrix_x = 24;
     },
     2, IC_ADVICE},
    {"LastUserByteReadsBackWrong", [](BoardConfig &c) { c.controller.user_data_fault_byte = 63; },
     3, IC_ADVICE},
    {"NoAnalogPower",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x01] = located(0x01, 0, 0, 0); }, 4,
     POWER_ADVICE},
    {"ShortToGroundLocated",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x12] = located(0x12, 2, 6, 18); }, 5,
     short_advice("->1：请检查 GND 短路点在 X: 05Y: 17 提示的短路点，请顺着H1或者H2查找【对地短路】")},
    {"ShortBetweenSignalsOnXOnly",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x12] = located(0x12, 3, 1, 0); }, 5,
     short_advice("->1：请检查 SIGNAL 短路点在 X: 00 提示的短路点，请顺着H1或者H2查找【信号间短路】")},
    {"ShortToGroundWithoutLines",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x12] = located(0x12, 2, 0, 0); }, 5,
     short_advice("->1：请检查 GND 短路点在  提示的短路点，请顺着H1或者H2查找【对地短路】")},
    {"PinFaultNotLocated",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x12] = located(0x11, 0, 0, 0); }, 5,
     short_advice("")},
    {"UnknownStatus",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x12] = located(0x55, 0, 0, 0); }, 5,
     short_advice("")},
    {"NodeAbove18000",
     [](BoardConfig &c) { c.controller.diagnostic.nodes = {{3, 4, 18001, 0}}; }, 6, IC_ADVICE},
    {"NodeBelow14000",
     [](BoardConfig &c) { c.controller.diagnostic.nodes = {{31, 51, 13999, 0}}; }, 6, IC_ADVICE},
    {"SumWrapsNegative",
     [](BoardConfig &c) { c.controller.diagnostic.nodes = {{0, 0, 30000, 5000}}; }, 6, IC_ADVICE},
};

class FindingFailure : public ::testing::TestWithParam<FindingCase> {};

TEST_P(FindingFailure, EndsTheRunAfterTheFailLineWithTheButtonEnabled) {
    const FindingCase &c = GetParam();
    BoardConfig config;
    c.board(config);
    Station station(config);
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), failed_with_advice(c.test, c.advice));
    EXPECT_TRUE(station.panel.buttonEnabled());
    EXPECT_FALSE(station.runs.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Table, FindingFailure, ::testing::ValuesIn(FINDINGS),
                         [](const ::testing::TestParamInfo<FindingCase> &info) {
                             return info.param.name;
                         });

// Test 5 after test 4 passed: a pin self-test that never reports must not be
// read as test 4's pass message left behind.
TEST(SelfTestRun, ASilentPinTestAfterAPassingPowerTestFails) {
    BoardConfig config;
    boardsim::SelfTestResult silent;
    silent.reported = false;
    config.controller.selftest.per_code[0x12] = silent;
    Station station(config);
    station.sequence.SetClock(fast_clock());  // the silent test's ten seconds pass at once
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), failed_with_advice(5, short_advice("")));
}

// The bridge leaving the bus during a self-test says nothing about the
// board's power or joints: tests 4 and 5 then fail as on an access error.
// Any other transfer failure keeps the advice.
struct SelfTestFault {
    const char *name;
    int test;
    bool unplug;  // unplug at the heading; otherwise an I/O error inside the self-test
    std::vector<PanelEvent> (*report)();
};
void PrintTo(const SelfTestFault &c, std::ostream *out) { *out << c.name; }

// Exchanges before test 4's self-test begins: the fixture's connect, test 1's
// connect, test 3 and the settings written after it.
constexpr long EXCHANGES_BEFORE_TEST_4 = 4 + 4 + 6 + 2;

const SelfTestFault SELFTEST_FAULTS[] = {
    {"UnpluggedAtTest4", 4, true, [] { return failed_without_advice(4); }},
    {"UnpluggedAtTest5", 5, true, [] { return failed_without_advice(5); }},
    {"IoErrorInTest4", 4, false, [] { return failed_with_advice(4, POWER_ADVICE); }},
};

class SelfTestBoardFault : public ::testing::TestWithParam<SelfTestFault> {};

TEST_P(SelfTestBoardFault, BlamesTheBoardOnlyWhenItIsThere) {
    const SelfTestFault &c = GetParam();
    BoardConfig config;
    if (!c.unplug)
        // The wait's read of the message count fails.
        config.faults = {{EXCHANGES_BEFORE_TEST_4 + 8, boardsim::TransferFault::Kind::IoError}};
    Station station(config);
    long exchangesAtHeading4 = -1;
    station.panel.onEvent = [&](const PanelEvent &e) {
        if (e.text == HEADINGS[3])
            exchangesAtHeading4 = station.board.exchanges();
        if (c.unplug && e.text == HEADINGS[c.test - 1])
            station.board.usb().unplug();
    };
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), c.report());
    EXPECT_EQ(station.panel.buttonEnabled(), !c.unplug);
    if (!c.unplug) {
        EXPECT_EQ(exchangesAtHeading4, EXCHANGES_BEFORE_TEST_4);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SelfTestBoardFault, ::testing::ValuesIn(SELFTEST_FAULTS),
                         [](const ::testing::TestParamInfo<SelfTestFault> &info) {
                             return info.param.name;
                         });

// A run whose test 3, 6 or 7 fails on an access error: the heading directly
// followed by the fail line, and the Test button left disabled.
struct AccessCase {
    const char *name;
    void (*board)(BoardConfig &);
    int test;
};
void PrintTo(const AccessCase &c, std::ostream *out) { *out << c.name; }

void remove_object(BoardConfig &c, uint8_t type) {
    auto &objects = c.controller.objects;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (it->type == type) {
            objects.erase(it);
            return;
        }
    }
}

const AccessCase ACCESS_FAILURES[] = {
    {"NoUserDataObject", [](BoardConfig &c) { remove_object(c, 38); }, 3},
    {"UserDataOf256Bytes",
     [](BoardConfig &c) {
         for (auto &object : c.controller.objects)
             if (object.type == 38)
                 object.size = 256;
     },
     3},
    {"DiagnosticPageNeverReady", [](BoardConfig &c) { c.controller.diagnostic.stuck_page = 3; }, 6},
    {"DiagnosticPageMisnumbered",
     [](BoardConfig &c) { c.controller.diagnostic.wrong_number_page = 5; }, 6},
    {"DeltaStreamStops",
     [](BoardConfig &c) {
         c = quick_finger(c);
         c.stream.reports_per_stream = 55;
     },
     7},
};

class AccessFailure : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessFailure, ShowsTheFailLineRightAfterTheHeadingAndKeepsTheButtonDisabled) {
    const AccessCase &c = GetParam();
    BoardConfig config;
    c.board(config);
    Station station(config);
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), failed_without_advice(c.test));
    EXPECT_FALSE(station.panel.buttonEnabled());
}

INSTANTIATE_TEST_SUITE_P(Table, AccessFailure, ::testing::ValuesIn(ACCESS_FAILURES),
                         [](const ::testing::TestParamInfo<AccessCase> &info) {
                             return info.param.name;
                         });

// Test 6 leaves out only the nodes the operator masked.
TEST(RawDataRun, AMaskedNodeIsLeftOut) {
    BoardConfig config = quick_finger();
    config.controller.diagnostic.nodes = {{3, 4, 18001, 0}};
    Station station(config);
    station.map->SetState(4, 3, NODE_MASKED);  // (col, row): the node at X 3, Y 4
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), full_pass());
}

TEST(RawDataRun, ANodeAnEarlierTouchTestMarkedIsCheckedAgain) {
    BoardConfig config;
    config.controller.diagnostic.nodes = {{3, 4, 18001, 0}};
    Station station(config);
    for (int y = 0; y < MATRIX_Y_LINES; ++y)
        for (int x = 0; x < MATRIX_X_LINES; ++x)
            station.map->SetState(y, x, NODE_TOUCHED);
    station.map->SetState(10, 10, NODE_MASKED);
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), failed_with_advice(6, IC_ADVICE));
    EXPECT_EQ(station.map->State(4, 3), NODE_NORMAL);  // the node at X 3, Y 4
    EXPECT_EQ(station.map->State(10, 10), NODE_MASKED);
}

// A failed connection at start-up leaves the map at 0 x 0; the data tests
// still cover the connected controller's whole matrix.
TEST(RawDataRun, AMapLeftEmptyIsSizedToTheControllersMatrix) {
    BoardConfig config;
    config.controller.diagnostic.nodes = {{31, 51, 13999, 0}};
    Station station(config, false);
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), failed_with_advice(6, IC_ADVICE));
    EXPECT_EQ(station.map->Rows(), 32);
    EXPECT_EQ(station.map->Cols(), 52);
}

TEST(TouchRun, AMapLeftEmptyStillNeedsEveryNodeTouched) {
    Station station(quick_finger(), false);
    const std::time_t started = std::time(nullptr);
    station.run();
    EXPECT_EQ(report_of(station, started), full_pass());
    EXPECT_EQ(station.map->Rows(), 32);
    EXPECT_EQ(station.map->Cols(), 52);
    EXPECT_TRUE(station.map->AllNodesHaveState(NODE_TOUCHED));
    EXPECT_GE(station.streams(), station.board.board().with_stream(
                                     [](boardsim::DeltaStream &s) { return s.cycles_per_pass(); }) -
                                     1);
}

}  // namespace
