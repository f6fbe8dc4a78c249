// quillfen-sim's command line: what to do, which board to simulate and how
// the finger strokes it, and the program to run under it.
#pragma once

#include "boardsim/model/board.h"

#include <optional>
#include <string>
#include <vector>

namespace boardsim {

extern const char SIM_USAGE[];

struct SimOptions {
    enum class Action { Run, Help, ListScenarios, Decode };
    Action action = Action::Run;
    std::string scenario = "healthy";
    std::optional<int> latency_us;
    std::optional<int> finger_size;
    std::optional<int> finger_hold;
    std::vector<DeltaStreamConfig::Region> skip_regions;
    RunVariation variation;  // --node-sigma, --seed, --drift-step, --drift-node
    std::string trace;   // --trace: the pcapng file every transfer goes to
    std::string replay;  // --replay: the capture whose board is served
    std::string decode;  // --decode: the capture to print
    std::vector<std::string> program;  // PROGRAM and its arguments
};

// Parses argv[1..argc-1]. Returns an error message for the operator, or ""
// when `options` holds the command line.
std::string parse_sim_options(int argc, const char *const *argv, SimOptions &options);

// The scenario's board with the command line's changes applied.
BoardConfig board_for(const BoardConfig &scenario, const SimOptions &options);

// --list-scenarios: one line per scenario, its name, what is wrong with the
// board and where a run of the station ends.
std::string scenario_list();

}  // namespace boardsim
