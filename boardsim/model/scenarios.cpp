/*
 * Holds a table of board configurations, each paired with the test at which a run ends and the way
 * it ends. build() makes the rows, using with() to apply a small change to a default
 * configuration. scenarios() keeps the finished table for the rest of the program, and
 * find_scenario() hands out pointers into it. describe_end() puts a row's end into words from its
 * test number and RunEnd, so those two fields have to agree with each other and with the
 * configured fault.
 */
#include "boardsim/model/scenarios.h"

namespace boardsim {
namespace {

using Kind = TransferFault::Kind;

// Takes a plain function pointer, so only lambdas that capture nothing can be passed. Each call
// starts from a fresh BoardConfig, which keeps one row's fault out of the others.
BoardConfig with(void (*change)(BoardConfig &)) {
    BoardConfig config;
    change(config);
    return config;
}

// USB transfers (OUT and IN) the station makes with the healthy board from
// its start-up connection to the first reading cycle of the touch test; each
// reading cycle adds 76 more (10 exchanges and a 56-report frame).
constexpr long TRANSFERS_BEFORE_TOUCH_TEST = 588;
// An exchange counts as two transfers, one OUT and one IN: 10 * 2 + 56 = 76.
constexpr long TRANSFERS_PER_READING_CYCLE = 76;

// Rows are positional: name, description, configuration, ends_at, end. A self-test result lists
// status, kind, X + 1 and Y + 1, so X 5, Y 17 is written 6, 18, while 1, 0 means X 0 with no Y
// given. Trailing fields left out, as in {0x01}, keep their defaults, so that result still counts
// as reported.
std::vector<Scenario> build() {
    const RunEnd passes = RunEnd::Passes, finding = RunEnd::Finding;
    const RunEnd access_error = RunEnd::AccessError, never_ends = RunEnd::NeverEnds;
    return {
        {"healthy", "a good board", {}, 0, passes},
        {"busy-controller", "other messages pending and mixed in, slow self-test and pages",
         with([](BoardConfig &c) {
             c.controller.pending_messages = 3;
             c.controller.selftest.other_messages_first = 2;
             // SelfTest::due() returns nothing for 20 calls and hands over the result on the 21st.
             c.controller.selftest.delay_count_reads = 20;
             c.controller.diagnostic.busy_polls = 3;
         }),
         0, passes},
        {"no-bridge", "nothing on the USB bus", with([](BoardConfig &c) { c.present = false; }), 1, finding},
        {"wrong-product", "a bridge with product 0x2126 only: found by the scan, never opened",
         with([](BoardConfig &c) { c.usb.product_id = 0x2126; }), 1, finding},
        {"wrong-strings", "a bridge whose manufacturer string reads \"KESTROVA\"",
         with([](BoardConfig &c) { c.usb.manufacturer = "KESTROVA"; }), 1, finding},
        {"no-reply", "a bridge that never answers (a 2 s time-out)",
         with([](BoardConfig &c) { c.faults = {{0, Kind::NoReply}}; }), 1, finding},
        {"bad-checksum", "an information block whose stored checksum does not match",
         with([](BoardConfig &c) { c.controller.corrupt_checksum = true; }), 1, finding},
        {"wrong-identity", "a controller of family 0xA1",
         with([](BoardConfig &c) { c.controller.family_id = 0xA1; }), 2, finding},
        {"wrong-matrix", "a controller of variant 0x0B with 24 x 52 lines",
         with([](BoardConfig &c) {
             c.controller.variant_id = 0x0B;
             // Only the X count is changed; the 52 Y lines are the default.
             c.controller.matrix_x = 24;
         }),
         2, finding},
        {"register-mismatch", "the last user-data byte reads back inverted",
         with([](BoardConfig &c) { c.controller.user_data_fault_byte = 63; }), 3, finding},
        {"no-avdd", "self-test 0x01 reports analog power missing (0x01)",
         with([](BoardConfig &c) { c.controller.selftest.per_code[0x01] = {0x01}; }), 4, finding},
        {"selftest-silent", "the self-test never reports (10 s wait)",
         with([](BoardConfig &c) { c.controller.selftest.result.reported = false; }), 4, finding},
        {"short-to-ground", "self-test 0x12 reports a short to ground at X 5, Y 17",
         with([](BoardConfig &c) { c.controller.selftest.per_code[0x12] = {0x12, 2, 6, 18}; }), 5, finding},
        {"short-between-signals", "self-test 0x12 reports a short between signals on X 0",
         with([](BoardConfig &c) { c.controller.selftest.per_code[0x12] = {0x12, 3, 1, 0}; }), 5, finding},
        {"raw-too-high", "node X 3, Y 7 reads 18100",
         with([](BoardConfig &c) { c.controller.diagnostic.nodes = {{3, 7, 18100, 0}}; }), 6, finding},
        {"raw-too-low", "node X 20, Y 40 reads 13900",
         with([](BoardConfig &c) { c.controller.diagnostic.nodes = {{20, 40, 13900, 0}}; }), 6, finding},
        {"raw-out-of-range", "three nodes of X line 10 read 13000, 19000 and 12500",
         with([](BoardConfig &c) {
             // Each node is X, Y, reference, delta. 13000 and 12500 lie below the 13900 that fails
             // in raw-too-low and 19000 above the 18100 that fails in raw-too-high, so one X line
             // has findings in both directions.
             c.controller.diagnostic.nodes = {{10, 5, 13000, 0}, {10, 6, 19000, 0}, {10, 30, 12500, 0}};
         }),
         6, finding},
        {"raw-overflow", "node X 0, Y 0 has reference 32700 and delta 100, beyond 16 bits signed",
         with([](BoardConfig &c) { c.controller.diagnostic.nodes = {{0, 0, 32700, 100}}; }), 6, finding},
        {"page-not-ready", "the first diagnostic page never becomes ready",
         with([](BoardConfig &c) { c.controller.diagnostic.stuck_page = 0; }), 6, access_error},
        {"wrong-page", "diagnostic page 5 carries page number 6",
         with([](BoardConfig &c) { c.controller.diagnostic.wrong_number_page = 5; }), 6, access_error},
        {"dead-node", "node X 12, Y 30 never reads a touch",
         with([](BoardConfig &c) { c.stream.dead_regions = {{12, 12, 30, 30}}; }), 7, never_ends},
        {"garbled-report", "report 10 of every delta frame starts with 0x03: part of X line 5 never shows",
         with([](BoardConfig &c) { c.stream.bad_report = 10; }), 7, never_ends},
        {"stream-stops", "the bridge streams 55 of the 56 reports of a delta frame (a 2 s time-out)",
         with([](BoardConfig &c) { c.stream.reports_per_stream = 55; }), 7, access_error},
        {"unplugged-mid-run", "the bridge is unplugged during the touch test's reading cycles",
         with([](BoardConfig &c) {
             // 588 + 5 * 76 = 968, which leaves five whole reading cycles before the unplug. Both
             // constants must follow any change in the station's transfer count, or the unplug
             // drifts to another moment and perhaps another test.
             c.unplug_at_transfer = TRANSFERS_BEFORE_TOUCH_TEST + 5 * TRANSFERS_PER_READING_CYCLE;
         }),
         7, access_error},
    };
}

}  // namespace

const std::vector<Scenario> &scenarios() {
    // Built on the first call, which the language makes safe between threads, and const
    // afterwards, so references and pointers into the table stay valid until the program exits.
    static const std::vector<Scenario> all = build();
    return all;
}

const Scenario *find_scenario(const std::string &name) {
    for (const Scenario &scenario : scenarios()) {
        // The match is exact and case-sensitive, and the first row wins if a name occurs twice.
        // The table keeps ownership of the scenario returned.
        if (scenario.name == name)
            return &scenario;
    }
    return nullptr;
}

std::string describe_end(const Scenario &scenario) {
    const std::string test = "test " + std::to_string(scenario.ends_at);
    // There is no default case, so a compiler that checks switches can point out a RunEnd value
    // added without its wording. As an example, no-avdd (4, Finding) gives "fails at test 4 with
    // repair advice".
    switch (scenario.end) {
    case RunEnd::Passes: return "passes";
    case RunEnd::Finding: return "fails at " + test + " with repair advice";
    case RunEnd::AccessError: return "fails at " + test + " on an access error";
    case RunEnd::NeverEnds: return test + " never completes: Force stop";
    }
    return "";
}

}  // namespace boardsim
