#include "boardsim/scenarios.h"

namespace boardsim {
namespace {

using Kind = TransferFault::Kind;

BoardConfig with(void (*change)(BoardConfig &)) {
    BoardConfig config;
    change(config);
    return config;
}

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
    };
}

}  // namespace

const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = build();
    return all;
}

const Scenario *find_scenario(const std::string &name) {
    for (const Scenario &scenario : scenarios()) {
        if (scenario.name == name)
            return &scenario;
    }
    return nullptr;
}

}  // namespace boardsim
