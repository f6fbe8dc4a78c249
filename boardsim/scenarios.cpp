/*
 * Builds a fixed table of named board configurations in which the expected outcome of a run is
 * told only in the description text. Each row is a default configuration, changed by a small
 * lambda through with() where it needs a fault. The table is made on the first call to
 * scenarios(), and find_scenario() searches that same table, so both give access to the same
 * objects.
 */
#include "boardsim/scenarios.h"

namespace boardsim {
namespace {

using Kind = TransferFault::Kind;

// The function is called unconditionally and must not be null; a row that wants the default board
// passes {} instead.
BoardConfig with(void (*change)(BoardConfig &)) {
    BoardConfig config;
    change(config);
    return config;
}

// Rows give name, description and configuration in that order. Diagnostic nodes are X, Y,
// reference, delta: in raw-overflow 32700 + 100 = 32800, past the signed 16-bit maximum of 32767,
// whereas the other node rows use delta 0 so that the reference alone sets the reading.
std::vector<Scenario> build() {
    return {
        {"healthy", "a good board: every test passes once the whole panel is touched", {}},
        {"no-bridge", "nothing on the USB bus: test 1 fails",
         with([](BoardConfig &c) { c.present = false; })},
        {"wrong-product", "a bridge with product 0x2126 only: found by the scan, never opened; test 1 fails",
         with([](BoardConfig &c) { c.usb.product_id = 0x2126; })},
        {"wrong-strings", "a bridge whose manufacturer string reads \"KESTROVA\": test 1 fails",
         with([](BoardConfig &c) { c.usb.manufacturer = "KESTROVA"; })},
        {"bad-checksum", "an information block whose stored checksum does not match: test 1 fails",
         with([](BoardConfig &c) { c.controller.corrupt_checksum = true; })},
        {"wrong-identity", "a controller of family 0xA1: test 2 fails",
         with([](BoardConfig &c) { c.controller.family_id = 0xA1; })},
        {"no-reply", "a bridge that never answers: test 1 fails after a 2 s time-out",
         with([](BoardConfig &c) { c.faults = {{0, Kind::NoReply}}; })},
        {"register-mismatch", "the last user-data byte reads back inverted: test 3 fails",
         with([](BoardConfig &c) { c.controller.user_data_fault_byte = 63; })},
        {"no-avdd", "self-test 0x01 reports analog power missing (0x01): test 4 fails",
         with([](BoardConfig &c) { c.controller.selftest.per_code[0x01] = {0x01}; })},
        {"short-to-ground", "self-test 0x12 reports a short to ground at X 5, Y 17: test 5 fails",
         with([](BoardConfig &c) { c.controller.selftest.per_code[0x12] = {0x12, 2, 6, 18}; })},
        {"short-between-signals", "self-test 0x12 reports a short between signals on X 0: test 5 fails",
         with([](BoardConfig &c) { c.controller.selftest.per_code[0x12] = {0x12, 3, 1, 0}; })},
        {"selftest-silent", "the self-test never reports: test 4 fails after 10 s",
         with([](BoardConfig &c) { c.controller.selftest.result.reported = false; })},
        {"raw-too-high", "node X 3, Y 7 reads 18100: test 6 fails",
         with([](BoardConfig &c) { c.controller.diagnostic.nodes = {{3, 7, 18100, 0}}; })},
        {"raw-too-low", "node X 20, Y 40 reads 13900: test 6 fails",
         with([](BoardConfig &c) { c.controller.diagnostic.nodes = {{20, 40, 13900, 0}}; })},
        {"raw-overflow", "node X 0, Y 0 has reference 32700 and delta 100, beyond 16 bits signed: test 6 fails",
         with([](BoardConfig &c) { c.controller.diagnostic.nodes = {{0, 0, 32700, 100}}; })},
        {"page-not-ready", "the first diagnostic page never becomes ready: test 6 fails",
         with([](BoardConfig &c) { c.controller.diagnostic.stuck_page = 0; })},
        {"wrong-page", "diagnostic page 5 carries page number 6: test 6 fails",
         with([](BoardConfig &c) { c.controller.diagnostic.wrong_number_page = 5; })},
        {"busy-controller", "other messages pending and mixed in, slow self-test and pages: every test passes",
         with([](BoardConfig &c) {
             // These four settings affect only message traffic and waiting, not any measured
             // value, which is why the row can still describe a board that passes.
             c.controller.pending_messages = 3;
             c.controller.selftest.other_messages_first = 2;
             c.controller.selftest.delay_count_reads = 20;
             c.controller.diagnostic.busy_polls = 3;
         })},
    };
}

}  // namespace

const std::vector<Scenario> &scenarios() {
    // A function-local static avoids depending on the initialization order of other source files.
    // Nothing modifies the vector later, so its elements never move.
    static const std::vector<Scenario> all = build();
    return all;
}

const Scenario *find_scenario(const std::string &name) {
    // Iterates by reference, since the address returned must be that of the table's element and
    // not of a copy that ends with the loop.
    for (const Scenario &scenario : scenarios()) {
        if (scenario.name == name)
            return &scenario;
    }
    return nullptr;
}

}  // namespace boardsim
