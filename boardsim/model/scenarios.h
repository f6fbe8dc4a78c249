// Named boards: the healthy default and one or more faults per test, for the
// tests and for quillfen-sim's --scenario and --list-scenarios.
#pragma once

#include "boardsim/model/board.h"

#include <string>
#include <vector>

namespace boardsim {

// How a run of the station's seven tests against the board ends.
enum class RunEnd {
    Passes,       // every test passes once the finger has covered the panel
    Finding,      // the test fails on a finding: repair advice, Test button enabled
    AccessError,  // the test fails on an access error: no advice, Test button stays disabled
    NeverEnds,    // the touch test never completes: Force stop is the way out
};

struct Scenario {
    std::string name;
    std::string description;  // one line, for --list-scenarios
    BoardConfig config;
    int ends_at = 0;  // the test (1..7) at which a run ends; 0 for a full pass
    RunEnd end = RunEnd::Passes;
};

const std::vector<Scenario> &scenarios();
// The scenario of that name, or null.
const Scenario *find_scenario(const std::string &name);

// Where a run ends, in words: "passes", "test 4: finding", ...
std::string describe_end(const Scenario &scenario);

}  // namespace boardsim
