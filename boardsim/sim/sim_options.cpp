/*
 * Turns the simulator's argument vector into a SimOptions and applies that to a scenario's board.
 * parse_sim_options walks the arguments once and hands values to small converters that answer
 * nullopt for bad text, from which it builds the operator's message. Checks between options wait
 * until the walk is over, since options may come in any order. board_for then lays the options
 * that were given over a copy of the scenario's config, and scenario_list formats the table for
 * --list-scenarios.
 */
#include "boardsim/sim/sim_options.h"

#include "boardsim/model/panel.h"
#include "boardsim/model/scenarios.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace boardsim {

// --help prints this whole, while usage_error in sim_main.cpp prints only what stands before the
// first blank line, so the synopsis must stay on top with no blank line inside it. The limits
// quoted here are plain text and have to be kept in step with the parser by hand.
const char SIM_USAGE[] =
    "usage: quillfen-sim [OPTIONS] -- PROGRAM [ARGS...]\n"
    "       quillfen-sim --replay CAPTURE [--trace FILE] [--latency-us N] -- PROGRAM [ARGS...]\n"
    "       quillfen-sim --decode CAPTURE\n"
    "       quillfen-sim --list-scenarios\n"
    "\n"
    "Runs PROGRAM with a simulated touch-panel board on an emulated USB bus.\n"
    "PROGRAM and its children reach the board through libusb and libudev.\n"
    "\n"
    "  --scenario NAME       the board to simulate (default: healthy)\n"
    "  --list-scenarios      list the boards, what is wrong with each and where\n"
    "                        a run of the station ends\n"
    "  --latency-us N        every USB transfer takes at least N microseconds\n"
    "                        (default 0; 1000 behaves like a full-speed link)\n"
    "  --finger-size N       radius of the finger in nodes, 2 to 52 (default 3:\n"
    "                        one stroke over the panel takes 216 reading cycles)\n"
    "  --finger-hold N       reading cycles the finger rests on each spot\n"
    "                        (default 1; 2 strokes half as fast)\n"
    "  --skip-region X0,Y0,X1,Y1\n"
    "                        the finger never reaches X lines X0..X1, Y lines\n"
    "                        Y0..Y1: the touch test never completes and Force\n"
    "                        stop ends it (may be given more than once)\n"
    "  --node-sigma N        each run's references vary around each node's own\n"
    "                        mean with a standard deviation of N counts\n"
    "                        (default 0: every run reads the same values)\n"
    "  --seed N              seed of that variation (default 1)\n"
    "  --drift-step N        every node's references move by N counts per run\n"
    "                        (may be negative or a fraction; default 0)\n"
    "  --drift-node X,Y      only the node at X line X, Y line Y drifts (the\n"
    "                        map labels it Tx=Y,Rx=X)\n"
    "  --drift-after N       the drift begins after run N: run N+K is K steps\n"
    "                        away (default 1)\n"
    "  --trace FILE          write every USB transfer of the board to FILE, a\n"
    "                        pcapng capture as usbmon and Wireshark write one\n"
    "  --replay CAPTURE      serve the board of a capture (pcap or pcapng of\n"
    "                        usbmon, from tshark, tcpdump or --trace) instead of\n"
    "                        a scenario: each OUT report gets the IN reports\n"
    "                        that followed it in the capture\n"
    "  --decode CAPTURE      print the capture's conversation with the bridge as\n"
    "                        register reads and writes, messages, pages, streams\n"
    "  -h, --help            show this text\n"
    "\n"
    "While PROGRAM runs, type a command and Enter on the sim's standard input:\n"
    "  u  unplug the board     p  plug it (back) in     q  quit (ends PROGRAM)\n"
    "PROGRAM's standard input is /dev/null.\n"
    "\n"
    "Exits with PROGRAM's status (128+N if it was killed by signal N).\n";

namespace {

// A whole number from `low` to `high`, or nullopt.
std::optional<int> whole_number(const std::string &text, long low, long high) {
    // strtol would skip leading spaces and accept a plus sign; this test keeps " 5" and "+5" out.
    // A lone "-" passes here but converts nothing, so `end` stays on it and the check below
    // refuses it.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return std::nullopt;
    char *end = nullptr;
    // strtol reports overflow through errno but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || n < low || n > high)
        return std::nullopt;
    return int(n);
}

// A finite number from `low` to `high`, or nullopt.
std::optional<double> real_number(const std::string &text, double low, double high) {
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const double n = std::strtod(text.c_str(), &end);
    // NaN, which strtod accepts as text, fails both comparisons, so the negated form refuses it;
    // `n < low || n > high` would let it through.
    if (*end != '\0' || errno != 0 || !(n >= low && n <= high))
        return std::nullopt;
    return n;
}

// "X0,Y0,X1,Y1" on the 32 x 52 panel, corners in any order.
std::optional<DeltaStreamConfig::Region> region(const std::string &text) {
    std::vector<int> numbers;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The cap of 1000 is loose; the panel's own limits are checked once the corners are in
        // order. An empty part, as in "1,,2,3" or after a trailing comma, is refused by
        // whole_number.
        const std::optional<int> n = whole_number(part, 0, 1000);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (numbers.size() != 4)
        return std::nullopt;
    // The text gives X,Y pairs, while the Region is built from both X limits and then both Y
    // limits: "5,10,2,3" becomes {2, 5, 3, 10}. The limits are inclusive, so a last line equal to
    // the line count is already off the panel.
    const int x0 = std::min(numbers[0], numbers[2]), x1 = std::max(numbers[0], numbers[2]);
    const int y0 = std::min(numbers[1], numbers[3]), y1 = std::max(numbers[1], numbers[3]);
    if (x1 >= PANEL_X_LINES || y1 >= PANEL_Y_LINES)
        return std::nullopt;
    return DeltaStreamConfig::Region{x0, x1, y0, y1};
}

// Has to name the same flags as parse_variation, whose last branch takes whatever was not matched
// before it as --drift-node.
bool is_variation_flag(const std::string &flag) {
    return flag == "--node-sigma" || flag == "--seed" || flag == "--drift-step" || flag == "--drift-node" ||
           flag == "--drift-after";
}

// One of the run-variation options into `variation`; the problem, or "".
std::string parse_variation(const std::string &flag, const std::string &value, RunVariation &variation) {
    if (flag == "--node-sigma") {
        const std::optional<double> sigma = real_number(value, 0, 5000);
        if (!sigma)
            return "--node-sigma needs a number of counts from 0 to 5000, not '" + value + "'";
        variation.sigma = *sigma;
    } else if (flag == "--seed") {
        const std::optional<int> seed = whole_number(value, 0, 2147483647);
        if (!seed)
            return "--seed needs a whole number from 0 to 2147483647, not '" + value + "'";
        variation.seed = uint64_t(*seed);
    } else if (flag == "--drift-after") {
        const std::optional<int> after = whole_number(value, 0, 100000000);
        if (!after)
            return "--drift-after needs a whole number of runs, not '" + value + "'";
        variation.drift_after = *after;
    } else if (flag == "--drift-step") {
        const std::optional<double> step = real_number(value, -5000, 5000);
        if (!step)
            return "--drift-step needs a number of counts from -5000 to 5000, not '" + value + "'";
        variation.drift_step = *step;
    } else {
        // The pair is doubled so that region can check it as a rectangle of one node: "4,7"
        // becomes "4,7,4,7", whose first X is 4 and first Y is 7.
        const size_t comma = value.find(',');
        const std::optional<DeltaStreamConfig::Region> node =
            comma == std::string::npos || comma != value.rfind(',') ? std::nullopt : region(value + "," + value);
        if (!node)
            return "--drift-node needs X,Y with X lines 0 to 31 and Y lines 0 to 51, not '" + value + "'";
        variation.drift_x = node->x_first;
        variation.drift_y = node->y_first;
    }
    return "";
}

}  // namespace

// Stops at the first problem, by which time earlier options are already stored, so `options` is
// fit for use only after an empty result. From the program's name on, arguments are copied without
// being looked at, even those that begin with a dash.
std::string parse_sim_options(int argc, const char *const *argv, SimOptions &options) {
    // A flag missing here is refused as unknown before its branch is reached. One listed here
    // without a branch of its own would fall to the last branch and be read as --skip-region.
    static const std::vector<std::string> with_value = {"--scenario", "--latency-us", "--finger-size",
                                                        "--finger-hold", "--skip-region", "--trace",
                                                        "--replay", "--decode", "--node-sigma", "--seed",
                                                        "--drift-step", "--drift-node", "--drift-after"};
    // SimOptions starts with a scenario name filled in, so the name alone cannot tell whether
    // --scenario was typed; these record what was given for the --replay checks.
    bool scenario_given = false, finger_given = false, variation_given = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-')
            break;  // the program starts here
        if (arg == "-h" || arg == "--help") {
            // Returns at once: what follows is not parsed and the checks after the loop are
            // skipped, so help needs no program.
            options.action = SimOptions::Action::Help;
            return "";
        }
        if (arg == "--list-scenarios") {
            options.action = SimOptions::Action::ListScenarios;
            // The walk goes on, so later options are still checked, and a later --decode replaces
            // this action.
            continue;
        }
        // "--flag VALUE" or "--flag=VALUE"
        std::string flag = arg, value;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            flag = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (std::find(with_value.begin(), with_value.end(), flag) == with_value.end())
            return "unknown option '" + arg + "'";
        if (equals == std::string::npos) {
            if (i + 1 >= argc)
                return flag + " needs a value";
            // Takes the next argument whatever it looks like, which lets "--drift-step -2" carry a
            // negative number.
            value = argv[++i];
        }

        if (value.empty() && (flag == "--trace" || flag == "--replay" || flag == "--decode"))
            return flag + " needs a file name";
        if (flag == "--scenario") {
            options.scenario = value;
            scenario_given = true;
        } else if (flag == "--trace") {
            options.trace = value;
        } else if (flag == "--replay") {
            options.replay = value;
        } else if (flag == "--decode") {
            options.decode = value;
            options.action = SimOptions::Action::Decode;
        } else if (flag == "--latency-us") {
            options.latency_us = whole_number(value, 0, 1000000);
            if (!options.latency_us)
                return "--latency-us needs a whole number of microseconds up to 1000000, not '" + value + "'";
        } else if (is_variation_flag(flag)) {
            variation_given = true;
            const std::string problem = parse_variation(flag, value, options.variation);
            if (!problem.empty())
                return problem;
        } else if (flag == "--finger-size") {
            finger_given = true;
            options.finger_size = whole_number(value, 2, PANEL_Y_LINES);
            if (!options.finger_size)
                return "--finger-size needs a radius in nodes from 2 to 52, not '" + value + "'";
        } else if (flag == "--finger-hold") {
            finger_given = true;
            options.finger_hold = whole_number(value, 1, 1000);
            if (!options.finger_hold)
                return "--finger-hold needs a number of reading cycles from 1 to 1000, not '" + value + "'";
        } else {
            // Only --skip-region is left here. Its regions add up over repeated uses, whereas the
            // other options keep their last value.
            finger_given = true;
            const std::optional<DeltaStreamConfig::Region> skip = region(value);
            if (!skip)
                return "--skip-region needs X0,Y0,X1,Y1 with X lines 0 to 31 and Y lines 0 to 51, not '" +
                       value + "'";
            options.skip_regions.push_back(*skip);
        }
    }
    if (options.action == SimOptions::Action::ListScenarios)
        return i < argc ? "--list-scenarios runs no program" : "";
    if (options.action == SimOptions::Action::Decode)
        return i < argc ? "--decode runs no program" : "";
    if (!options.replay.empty() && (scenario_given || finger_given))
        return "--replay serves the capture's board: --scenario and the finger options do not apply";
    if (!options.replay.empty() && variation_given)
        return "--replay serves the capture's board: the variation and drift options do not apply";
    // main dereferences find_scenario's result for this name without a test and relies on this
    // check. With --replay the name is still the default, since --scenario was refused above.
    if (find_scenario(options.scenario) == nullptr)
        return "unknown scenario '" + options.scenario + "' (--list-scenarios shows them)";
    if (i >= argc)
        return "no program to run";
    options.program.assign(argv + i, argv + argc);
    return "";
}

BoardConfig board_for(const BoardConfig &scenario, const SimOptions &options) {
    BoardConfig config = scenario;
    // Tests whether the option was given, not its value: "--latency-us 0" still replaces the
    // scenario's own latency, while leaving it out keeps that.
    if (options.latency_us)
        config.latency_us = *options.latency_us;
    if (options.finger_size)
        config.stream.finger_radius = *options.finger_size;
    if (options.finger_hold)
        config.stream.cycles_per_spot = *options.finger_hold;
    if (options.variation.any())
        config.controller.diagnostic.variation = options.variation;
    // Skipped regions join the dead regions the scenario already has instead of replacing them.
    config.stream.dead_regions.insert(config.stream.dead_regions.end(), options.skip_regions.begin(),
                                      options.skip_regions.end());
    return config;
}

std::string scenario_list() {
    // A first pass finds the longest name so that the descriptions line up. If that is 10
    // characters, a name of 7 gets 10 + 2 - 7 = 5 spaces; the subtraction cannot wrap, because no
    // name is longer than `width`.
    size_t width = 0;
    for (const Scenario &s : scenarios())
        width = std::max(width, s.name.size());
    std::string list;
    for (const Scenario &s : scenarios())
        list += s.name + std::string(width + 2 - s.name.size(), ' ') + s.description + " -> " +
                describe_end(s) + "\n";
    return list;
}

}  // namespace boardsim
