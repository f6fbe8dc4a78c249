// For tests run once for every scenario quillfen-sim lists: each case is
// printed and named by its scenario ("short-to-ground" runs as
// short_to_ground).
#pragma once

#include "boardsim/model/scenarios.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace boardsim {
inline void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }
}  // namespace boardsim

namespace quillfen::testing {

// The name generator of INSTANTIATE_TEST_SUITE_P over boardsim::scenarios().
inline std::string scenario_test_name(const ::testing::TestParamInfo<boardsim::Scenario> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

}  // namespace quillfen::testing
