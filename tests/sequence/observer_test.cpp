// What a run reports as data: the observer sees the same texts as the panel,
// each test's outcome and measurements, and the frames the map showed.
#include "tests/support/expected_report.h"
#include "tests/support/station.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace quillfen;
using quillfen::testing::ExpectFrameAsShown;
using quillfen::testing::PanelEvent;
using quillfen::testing::quick_finger;
using quillfen::testing::Station;
using boardsim::BoardConfig;

namespace {

// Collects what a run reports, in order of arrival, so a test can hold it against the panel and
// the map afterwards. It has to be added to the sequence before the run starts, and is read once
// the run is over. The lookups below search these records by kind, test number or name.
struct RecordingObserver : RunObserver {
    std::mutex mutex;
    BoardIdentity started, identified;
    std::vector<int> testsStarted;
    std::vector<TestRecord> tests;
    std::vector<FrameRecord> frames;
    std::vector<std::string> texts;
    int ends = 0;
    // Stopped is also what the force-stop test expects, so the verdict alone can't prove there
    // that RunEnded was called. The -1 in endedAt can, since tests count from 1.
    RunVerdict verdict = RunVerdict::Stopped;
    int endedAt = -1;

    void RunStarted(const BoardIdentity &board) override { started = board; }
    void BoardIdentified(const BoardIdentity &board) override { identified = board; }
    void TestStarted(int number) override { testsStarted.push_back(number); }
    void TestEnded(const TestRecord &test) override { tests.push_back(test); }
    void FrameKept(const FrameRecord &frame) override { frames.push_back(frame); }
    std::vector<RunProgress> progress;
    void Progress(const RunProgress &p) override { progress.push_back(p); }
    void TextAppended(const std::string &text, TextKind) override { texts.push_back(text); }
    void RunEnded(RunVerdict v, int at) override {
        ++ends;
        verdict = v;
        endedAt = at;
    }

    // Returns the first kept frame of that kind, or null if none came. The pointer leads into the
    // vector, so a further FrameKept may invalidate it; use it only after the run.
    const FrameRecord *frame(const std::string &kind) const {
        for (const FrameRecord &f : frames)
            if (f.kind == kind)
                return &f;
        return nullptr;
    }
    // A missing measurement gives nullopt, which compares unequal to every number. EXPECT_EQ
    // against a plain value therefore fails when the name was never reported, even if the expected
    // value is 0.
    std::optional<double> measured(int test, const std::string &name) const {
        for (const TestRecord &t : tests)
            if (t.number == test)
                for (const Measurement &m : t.measurements)
                    if (m.name == name)
                        return m.value;
        return std::nullopt;
    }
};

// Keeps only appended texts, in the worker's order, and drops clear, scroll and button events,
// which the observer has no callback for. Comparing this with the observer's texts checks content,
// order and count together.
std::vector<std::string> panel_texts(const Station &station) {
    std::vector<std::string> texts;
    for (const PanelEvent &e : station.panel.workerEvents())
        if (e.type == PanelEvent::Type::Append)
            texts.push_back(e.text);
    return texts;
}

std::vector<TestOutcome> outcomes(const RecordingObserver &o) {
    std::vector<TestOutcome> out;
    for (const TestRecord &t : o.tests)
        out.push_back(t.outcome);
    return out;
}

TEST(RunObserver, AFullRunReportsWhatThePanelAndTheMapShowed) {
    BoardConfig config = quick_finger();
    Station station(config);
    RecordingObserver observer;
    station.sequence.AddRunObserver(&observer);
    // Has to be set up before the run: the map is captured when test 6's pass line (index 5)
    // appears. By the end of the run the touch test has put its deltas on the map, and the raw
    // values could no longer be compared.
    const auto rawOnMap = station.mapWhenShown(quillfen::testing::expected::PASS_LINES[5]);
    station.run();

    EXPECT_EQ(observer.texts, panel_texts(station));
    EXPECT_EQ(observer.ends, 1);
    EXPECT_EQ(observer.verdict, RunVerdict::Pass);
    EXPECT_EQ(observer.endedAt, 7);
    EXPECT_EQ(observer.testsStarted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(outcomes(observer), std::vector<TestOutcome>(7, TestOutcome::Pass));

    EXPECT_TRUE(observer.identified.connected);
    EXPECT_EQ(observer.identified.family, 0xA2);
    EXPECT_EQ(observer.identified.matrixX, 32);
    EXPECT_EQ(observer.identified.matrixY, 52);
    EXPECT_EQ(observer.identified.infoChecksum, station.context.Device()->info_crc);
    EXPECT_FALSE(observer.identified.usbPath.empty());
    EXPECT_EQ(observer.measured(2, "identity.family"), 0xA2);
    EXPECT_EQ(observer.measured(4, "selftest.status"), 0xFE);

    const FrameRecord *raw = observer.frame("raw");
    // Fatal, because the following lines dereference the pointer.
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->xLines, 32);
    ASSERT_EQ(raw->yLines, 52);
    ExpectFrameAsShown(*raw, *rawOnMap);
    EXPECT_EQ(observer.measured(6, "raw.outside"), 0);

    const FrameRecord *coverage = observer.frame("coverage");
    ASSERT_NE(coverage, nullptr);
    // 1664 is the whole matrix, 32 X lines times 52 Y lines.
    EXPECT_EQ(std::count(coverage->values.begin(), coverage->values.end(), NODE_TOUCHED), 1664);
    EXPECT_EQ(observer.measured(7, "coverage.covered"), 1664);
    EXPECT_EQ(observer.measured(7, "coverage.cycles"), double(station.streams()));
    // The duration differs from run to run, so only its presence is checked.
    EXPECT_TRUE(observer.measured(7, "coverage.seconds").has_value());
}

// How the failed test judged: the code behind it, the values it found, and
// what it was doing when it could not judge.
struct Judgement {
    int resultCode;
    int rangeFlags;
    bool mismatch;
    const char *context;
};

struct EndCase {
    const char *name;
    // A plain function pointer, so the table's lambdas can't capture anything. Each one changes a
    // default configuration.
    void (*board)(BoardConfig &);
    RunVerdict verdict;
    // Also the number of the failing test: it selects both the measurement and the record that are
    // checked.
    int endedAt;
    std::vector<TestOutcome> outcomes;
    // Null where the case has no measurement to check; value is then ignored.
    const char *measurement;  // of the failing test
    double value;
    Judgement judgement;
};
// GoogleTest finds this overload by argument type and prints the case's name in its messages.
void PrintTo(const EndCase &c, std::ostream *out) { *out << c.name; }

using O = TestOutcome;
// Each row has seven outcomes: passes up to the failing test, its own outcome, then NotRun.
// Self-test positions are sent plus one, so the 18 in ShortToGround is expected as short.y 17. In
// NodeAboveRange one node reads 18001, just over the upper limit of 18000, so raw.outside is 1.
const EndCase ENDS[] = {
    {"BadChecksum", [](BoardConfig &c) { c.controller.corrupt_checksum = true; },
     RunVerdict::Finding, 1,
     {O::Finding, O::NotRun, O::NotRun, O::NotRun, O::NotRun, O::NotRun, O::NotRun}, nullptr, 0,
     {RESULT_CHECKSUM, 0, false,
      "reading the information block: information-block checksum mismatch"}},
    {"ShortToGround",
     [](BoardConfig &c) { c.controller.selftest.per_code[0x12] = {0x12, 2, 6, 18}; },
     RunVerdict::Finding, 5, {O::Pass, O::Pass, O::Pass, O::Pass, O::Finding, O::NotRun, O::NotRun},
     "short.y", 17, {RESULT_SELFTEST_PIN_FAULT, 0, false, ""}},
    {"NodeAboveRange", [](BoardConfig &c) { c.controller.diagnostic.nodes = {{3, 4, 18001, 0}}; },
     RunVerdict::Finding, 6, {O::Pass, O::Pass, O::Pass, O::Pass, O::Pass, O::Finding, O::NotRun},
     "raw.outside", 1, {RESULT_OK, 1, false, ""}},
    {"PageNeverReady", [](BoardConfig &c) { c.controller.diagnostic.stuck_page = 3; },
     RunVerdict::AccessError, 6,
     {O::Pass, O::Pass, O::Pass, O::Pass, O::Pass, O::AccessError, O::NotRun}, nullptr, 0,
     {RESULT_TIMEOUT, 0, false,
      "reading diagnostic page 3 of the reference frame: not ready after 501 polls"}},
    {"UserDataReadsBackWrong", [](BoardConfig &c) { c.controller.user_data_fault_byte = 63; },
     RunVerdict::Finding, 3,
     {O::Pass, O::Pass, O::Finding, O::NotRun, O::NotRun, O::NotRun, O::NotRun}, nullptr, 0,
     {RESULT_OK, 0, true, ""}},
};

class RunEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEnd, ReportsTheVerdictAndEveryTestsOutcome) {
    const EndCase &c = GetParam();
    // The default board is enough here, as every case ends by test 6, before the touch test.
    BoardConfig config;
    c.board(config);
    Station station(config);
    RecordingObserver observer;
    station.sequence.AddRunObserver(&observer);
    station.run();
    EXPECT_EQ(observer.verdict, c.verdict);
    EXPECT_EQ(observer.endedAt, c.endedAt);
    EXPECT_EQ(outcomes(observer), c.outcomes);
    EXPECT_EQ(observer.texts, panel_texts(station));
    if (c.measurement != nullptr) {
        EXPECT_EQ(observer.measured(c.endedAt, c.measurement), c.value);
    }
    // Tests count from 1 and records from 0: a run ended at 5 is judged by tests[4].
    const TestRecord &failed = observer.tests[size_t(c.endedAt - 1)];
    EXPECT_EQ(failed.resultCode, c.judgement.resultCode);
    EXPECT_EQ(failed.rangeFlags, c.judgement.rangeFlags);
    EXPECT_EQ(failed.mismatch, c.judgement.mismatch);
    EXPECT_EQ(failed.context, c.judgement.context);
    // Checks both directions: a finding must carry advice, and an access error must carry none.
    EXPECT_EQ(failed.advice.empty(), c.verdict == RunVerdict::AccessError);
}

INSTANTIATE_TEST_SUITE_P(Table, RunEnd, ::testing::ValuesIn(ENDS),
                         [](const ::testing::TestParamInfo<EndCase> &info) {
                             // GoogleTest builds the test's name from this, so case names must be
                             // unique and hold only letters, digits and underscores.
                             return info.param.name;
                         });

// An exception no test expected ends the run as an error of the test it came
// from, with its message kept, and the report ends with that test's fail line.
TEST(RunObserver, AnUnforeseenErrorEndsTheRunAsAnErrorWithItsMessage) {
    Station station(quick_finger());
    station.panel.onEvent = [](const PanelEvent &e) {
        // Throws only at test 4's heading, so the later fail line still reaches the panel.
        if (e.text == quillfen::testing::expected::HEADINGS[3])
            throw std::runtime_error("the panel broke");
    };
    RecordingObserver observer;
    station.sequence.AddRunObserver(&observer);
    station.run();
    EXPECT_EQ(observer.ends, 1);
    EXPECT_EQ(observer.verdict, RunVerdict::AccessError);
    EXPECT_EQ(observer.endedAt, 4);
    // All seven records are expected even though the run broke off at test 4. Fatal, since
    // tests[3] is read next.
    ASSERT_EQ(observer.tests.size(), 7u);
    EXPECT_EQ(observer.tests[3].outcome, TestOutcome::AccessError);
    EXPECT_EQ(observer.tests[3].context, "unforeseen error: the panel broke");
    EXPECT_EQ(panel_texts(station).back(), quillfen::testing::expected::FAIL_LINES[3]);
}

TEST(RunObserver, ForceStopInTheTouchTestEndsTheRunAsStopped) {
    BoardConfig config = quick_finger();
    // The 18 dead nodes keep coverage from completing, so test 7 is still going when the stop
    // arrives.
    config.stream.dead_regions = {{10, 12, 20, 25}};
    Station station(config);
    RecordingObserver observer;
    station.sequence.AddRunObserver(&observer);
    station.runs.StartRun();
    ASSERT_TRUE(station.panel.waitFor([](const PanelEvent &e) {
        return e.text == quillfen::testing::expected::HEADINGS[6];
    }));
    station.runs.ForceStop();
    // The observer's records are read only once the run is idle, as the worker may still be adding
    // to them before that.
    station.waitIdle(std::chrono::seconds(10));
    EXPECT_EQ(observer.verdict, RunVerdict::Stopped);
    EXPECT_EQ(observer.endedAt, 7);
    ASSERT_EQ(observer.tests.size(), 7u);
    EXPECT_EQ(observer.tests[6].outcome, TestOutcome::Stopped);
    const FrameRecord *coverage = observer.frame("coverage");
    ASSERT_NE(coverage, nullptr);
    // The exact count depends on when the stop lands, so only incomplete coverage is required.
    EXPECT_LT(*observer.measured(7, "coverage.covered"), 1664);
    EXPECT_FALSE(observer.measured(7, "coverage.seconds").has_value());
}

// With a touch time-out (fixtures without a finger) a dead patch ends the
// touch test as a finding naming the nodes never touched; the progress shows
// both raw frames and the coverage growing cycle by cycle.
TEST(TouchTimeout, EndsTheTouchTestAsAFindingNamingTheUntouchedNodes) {
    BoardConfig config = quick_finger();
    config.stream.dead_regions = {{10, 12, 20, 25}};  // X 10..12, Y 20..25
    Station station(config);
    RecordingObserver observer;
    station.sequence.AddRunObserver(&observer);
    station.sequence.SetTouchTimeout(std::chrono::milliseconds(300));
    station.run();

    EXPECT_EQ(observer.verdict, RunVerdict::Finding);
    EXPECT_EQ(observer.endedAt, 7);
    const TestRecord &touch = observer.tests.back();
    EXPECT_EQ(touch.outcome, TestOutcome::Finding);
    ASSERT_EQ(touch.advice.size(), 3u);
    // rfind from position 0 tests for a prefix. The 18 nodes are 3 X lines times 6 Y lines, listed
    // with Y advancing first; only the first two are compared.
    EXPECT_EQ(touch.advice[0].rfind("->1：共有 18 个格子没有触摸信号：(X: 10 Y: 20) (X: 10 Y: 21)", 0), 0u)
        << touch.advice[0];
    EXPECT_EQ(touch.advice[0].substr(touch.advice[0].size() - 2), "\r\n");
    EXPECT_EQ(touch.advice[1], "->2：请检查这些格子所在的X/Y感应线与FPC连接是否正常。\r\n");
    EXPECT_EQ(touch.advice[2], "->3：请检查核心板U1邦定是否正常。\r\n");
    EXPECT_EQ(panel_texts(station).back(), quillfen::testing::expected::FAIL_LINES[6]);
    EXPECT_TRUE(station.panel.buttonEnabled());

    std::vector<int> frames;
    // Starts below zero so that a first report of 0 covered nodes passes.
    int lastCovered = -1;
    for (const RunProgress &p : observer.progress) {
        if (p.test == 6)
            frames.push_back(p.framesRead);
        if (p.test == 7) {
            // Equality is allowed, since a cycle may touch no new node.
            EXPECT_GE(p.covered, lastCovered);
            lastCovered = p.covered;
            // The total still includes the dead nodes, so progress can't reach it here.
            EXPECT_EQ(p.nodes, 1664);
        }
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2}));
    // 1646 nodes: everything outside the dead patch was touched before the time-out ended the
    // test.
    EXPECT_EQ(lastCovered, 1664 - 18);
}

}  // namespace
