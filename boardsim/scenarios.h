// Named boards: the healthy default and one or more faults per test, for the
// tests and for quillfen-sim's --scenario.
#pragma once

#include "boardsim/board.h"

#include <string>
#include <vector>

namespace boardsim {

struct Scenario {
    std::string name;
    std::string description;  // one line, for --list-scenarios
    BoardConfig config;
};

const std::vector<Scenario> &scenarios();
// The scenario of that name, or null.
const Scenario *find_scenario(const std::string &name);

}  // namespace boardsim
