// quillfen-sim's command line and keyboard, in process: what each option
// does to the simulated board, the errors for bad arguments, and the
// console's commands from a pipe, a closed input and an input at its end.
#include "boardsim/model/delta_stream.h"
#include "boardsim/model/diagnostic_pages.h"
#include "boardsim/model/scenarios.h"
#include "boardsim/sim/sim_console.h"
#include "boardsim/sim/sim_options.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using boardsim::SimOptions;

namespace {

// Parses a command line as main would get it. The program name goes in front because argument 0 is
// not read as an option. `args` is a copy, so the caller's list stays as written. Returns the
// error message, empty when the arguments were accepted.
std::string parse(std::vector<const char *> args, SimOptions &options) {
    args.insert(args.begin(), "quillfen-sim");
    return boardsim::parse_sim_options(int(args.size()), args.data(), options);
}

// Values are given both as "--name=value" and as "--name value". What follows "--" belongs to the
// program, so "--arg" reaches it and is not refused as an unknown option.
TEST(SimOptions, ShapeTheBoardAndTheFinger) {
    SimOptions options;
    ASSERT_EQ(parse({"--scenario=no-avdd", "--latency-us", "1000", "--finger-size", "5", "--finger-hold=3",
                     "--skip-region", "10,20,4,30", "--skip-region", "0,0,0,0", "--", "prog", "--arg"},
                    options),
              "");
    EXPECT_EQ(options.action, SimOptions::Action::Run);
    EXPECT_EQ(options.scenario, "no-avdd");
    EXPECT_EQ(options.program, (std::vector<std::string>{"prog", "--arg"}));

    const boardsim::Scenario &scenario = *boardsim::find_scenario("no-avdd");
    // board_for lays the options over the scenario's own configuration, so the result has to show
    // both.
    const boardsim::BoardConfig board = boardsim::board_for(scenario.config, options);
    EXPECT_EQ(board.latency_us, 1000);
    EXPECT_EQ(board.stream.finger_radius, 5);
    EXPECT_EQ(board.stream.cycles_per_spot, 3);
    // Corners are inclusive, so 0,0,0,0 is a region of one node and counts as the second entry.
    ASSERT_EQ(board.stream.dead_regions.size(), 2u);
    const auto &skip = board.stream.dead_regions[0];  // corners put in order
    // The option gives X0,Y0,X1,Y1 = 10,20,4,30: X 10 and 4 change places to make 4..10, while Y
    // 20..30 is in order already.
    EXPECT_EQ(std::vector<int>({skip.x_first, skip.x_last, skip.y_first, skip.y_last}),
              std::vector<int>({4, 10, 20, 30}));
    EXPECT_EQ(board.controller.selftest.per_code.count(0x01), 1u);  // the scenario's fault stays
}

TEST(SimOptions, WithoutOptionsTheScenarioIsUnchanged) {
    SimOptions options;
    // The first word that is no option starts the program, even without "--".
    ASSERT_EQ(parse({"prog"}, options), "");
    EXPECT_EQ(options.scenario, "healthy");
    const boardsim::BoardConfig board = boardsim::board_for(boardsim::BoardConfig{}, options);
    EXPECT_EQ(board.latency_us, 0);
    // Compared with the configuration's default and not with a number, so the default radius can
    // change without breaking this test.
    EXPECT_EQ(board.stream.finger_radius, boardsim::DeltaStreamConfig{}.finger_radius);
    EXPECT_EQ(board.stream.cycles_per_spot, 1);
    EXPECT_TRUE(board.stream.dead_regions.empty());
}

// One refused command line. Only the start of the message is compared, so the explanation behind
// it can be reworded freely.
struct BadCase {
    std::vector<const char *> args;
    const char *error;  // expected at the start of the message
};

// The references vary from run to run around each node's own mean, and a
// drifting node moves by its step per run; the same seed gives the same runs.
TEST(SimOptions, VariationAndDriftMoveTheReferencesPerRun) {
    SimOptions options;
    ASSERT_EQ(parse({"--node-sigma", "20", "--seed=7", "--drift-step", "-2.5", "--drift-node", "3,40",
                     "--drift-after", "2", "p"},
                    options),
              "");
    const boardsim::BoardConfig board = boardsim::board_for(boardsim::BoardConfig{}, options);
    const boardsim::RunVariation &v = board.controller.diagnostic.variation;
    EXPECT_EQ(v.sigma, 20);
    EXPECT_EQ(v.seed, 7u);
    EXPECT_EQ(v.drift_step, -2.5);
    EXPECT_EQ(std::vector<int>({v.drift_x, v.drift_y}), std::vector<int>({3, 40}));
    EXPECT_EQ(v.drift_after, 2);

    // The 32 and 52 are the lines the loops below read; node (x, y) of a frame is at x * 52 + y.
    const boardsim::MatrixLayout layout{0xA1, 0x00, 32, 52, 130};
    // Gives the references of `count` runs, one frame per command 0x11. Each call builds its own
    // DiagnosticPages, so the run count and the random sequence start afresh; without that, two
    // calls with one seed could not be compared.
    auto runs = [&](boardsim::RunVariation variation, int count) {
        boardsim::DiagnosticConfig config;
        config.variation = variation;
        boardsim::DiagnosticPages pages(config, layout);
        std::vector<std::vector<double>> frames;
        for (int run = 0; run < count; ++run) {
            pages.command(0x11);
            pages.command(0x10);  // a delta frame between runs changes nothing
            std::vector<double> frame;
            for (int x = 0; x < 32; ++x)
                for (int y = 0; y < 52; ++y) frame.push_back(pages.reference(x, y));
            frames.push_back(frame);
        }
        return frames;
    };
    const auto still = runs({}, 3);
    EXPECT_EQ(still[0], still[2]);  // without variation every run reads the same

    boardsim::RunVariation noisy;
    noisy.sigma = 20;
    // The seed stays at its default in both calls, so the outcome of the statistics below is the
    // same each time the test runs.
    const auto varied = runs(noisy, 200);
    EXPECT_EQ(varied, runs(noisy, 200));  // the same seed, the same runs
    // Node (5, 9): its own mean (the still value), its spread about 20.
    const size_t node = 5 * 52 + 9;
    double sum = 0, squares = 0;
    for (const auto &frame : varied) sum += frame[node];
    const double mean = sum / 200;
    for (const auto &frame : varied) squares += (frame[node] - mean) * (frame[node] - mean);
    // With a spread of 20, the mean of 200 runs has a standard error of 20 / sqrt(200), about 1.4,
    // so 4 allows nearly three of them.
    EXPECT_NEAR(mean, still[0][node], 4);
    // Divided by 199, one less than the runs, because the mean comes from the same values. The
    // standard error of this spread is about 20 / sqrt(398) = 1, so 3 is again three of them.
    EXPECT_NEAR(std::sqrt(squares / 199), 20, 3);

    boardsim::RunVariation drift;
    drift.drift_step = -2.5;
    drift.drift_x = 3;
    drift.drift_y = 40;
    const auto drifting = runs(drift, 5);
    const size_t moving = 3 * 52 + 40;
    // The first run is at its still value and each later one moves a step, so the fifth is 4 *
    // -2.5 = -10 away.
    EXPECT_EQ(drifting[4][moving], still[0][moving] - 10);
    EXPECT_EQ(drifting[0][moving], still[0][moving]);
    EXPECT_EQ(drifting[4][node], still[0][node]);  // the others stay

    boardsim::RunVariation station;
    // With no drift node named, the step applies to the whole panel; two nodes far apart show it.
    // The fourth run is 3 * 3 = 9 counts up.
    station.drift_step = 3;
    const auto offset = runs(station, 4);
    EXPECT_EQ(offset[3][node], still[0][node] + 9);
    EXPECT_EQ(offset[3][moving], still[0][moving] + 9);

    station.drift_after = 2;  // runs 1 and 2 stay, run 4 is two steps away
    // The step of 3 is still set: run 3 is the first to move, and run 4 is at 2 * 3 = 6.
    const auto later = runs(station, 4);
    EXPECT_EQ(later[1][node], still[0][node]);
    EXPECT_EQ(later[3][node], still[0][node] + 6);
}

TEST(SimOptions, RefuseBadArguments) {
    // Several rows sit just past an edge. Coordinates count from 0, so on a 32 x 52 panel X 32 and
    // Y 52 are the first outside. "5x" starts with a valid number, "1,,3,4" has the right number
    // of commas but an empty field, and "nan" is accepted by the standard number parsers yet
    // compares false with any bound.
    const BadCase cases[] = {
        {{"--latency-us", "soon", "--", "p"}, "--latency-us needs a whole number"},
        {{"--latency-us", "-1", "--", "p"}, "--latency-us needs a whole number"},
        {{"--latency-us", "5x", "--", "p"}, "--latency-us needs a whole number"},
        {{"--finger-size", "1", "--", "p"}, "--finger-size needs a radius"},
        {{"--finger-size", "53", "--", "p"}, "--finger-size needs a radius"},
        {{"--finger-hold", "0", "--", "p"}, "--finger-hold needs a number"},
        {{"--skip-region", "1,2,3", "--", "p"}, "--skip-region needs X0,Y0,X1,Y1"},
        {{"--skip-region", "1,2,3,4,5", "--", "p"}, "--skip-region needs X0,Y0,X1,Y1"},
        {{"--skip-region", "0,0,32,10", "--", "p"}, "--skip-region needs X0,Y0,X1,Y1"},
        {{"--skip-region", "0,0,31,52", "--", "p"}, "--skip-region needs X0,Y0,X1,Y1"},
        {{"--skip-region", "1,,3,4", "--", "p"}, "--skip-region needs X0,Y0,X1,Y1"},
        {{"--scenario", "nope", "--", "p"}, "unknown scenario 'nope'"},
        {{"--scenario"}, "--scenario needs a value"},
        {{"--fast", "--", "p"}, "unknown option '--fast'"},
        {{"--scenario", "healthy"}, "no program to run"},
        {{"--list-scenarios", "--", "p"}, "--list-scenarios runs no program"},
        {{"--decode", "run.pcapng", "--", "p"}, "--decode runs no program"},
        {{"--trace=", "--", "p"}, "--trace needs a file name"},
        {{"--replay", "run.pcap", "--scenario", "no-avdd", "--", "p"}, "--replay serves the capture's board"},
        {{"--replay", "run.pcap", "--finger-size", "5", "--", "p"}, "--replay serves the capture's board"},
        {{"--replay", "run.pcap", "--node-sigma", "5", "--", "p"}, "--replay serves the capture's board"},
        {{"--node-sigma", "-1", "--", "p"}, "--node-sigma needs a number of counts"},
        {{"--node-sigma", "nan", "--", "p"}, "--node-sigma needs a number of counts"},
        {{"--seed", "x", "--", "p"}, "--seed needs a whole number"},
        {{"--drift-step", "1e9", "--", "p"}, "--drift-step needs a number of counts"},
        {{"--drift-node", "32,0", "--", "p"}, "--drift-node needs X,Y"},
        {{"--drift-node", "1,2,3", "--", "p"}, "--drift-node needs X,Y"},
        {{"--drift-node", "7", "--", "p"}, "--drift-node needs X,Y"},
        {{"--drift-after", "-1", "--", "p"}, "--drift-after needs a whole number"},
    };
    for (const BadCase &c : cases) {
        // Fresh options for each case, so nothing stored by one refused command line can affect
        // the next.
        SimOptions options;
        const std::string error = parse(c.args, options);
        // rfind from position 0 can match only there, which makes this a test of the prefix. The
        // size check is for the case with a single argument.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "")
                                               << ": " << error;
    }
}

TEST(SimOptions, ListScenariosGivesEveryScenarioOneLine) {
    SimOptions options;
    ASSERT_EQ(parse({"--list-scenarios"}, options), "");
    EXPECT_EQ(options.action, SimOptions::Action::ListScenarios);
    std::istringstream list(boardsim::scenario_list());
    std::string line;
    // The lines must come in the order of scenarios(), since both are walked together.
    for (const boardsim::Scenario &s : boardsim::scenarios()) {
        ASSERT_TRUE(std::getline(list, line)) << s.name;
        // The space after the name keeps it from matching a longer name that starts the same way.
        EXPECT_EQ(line.rfind(s.name + " ", 0), 0u) << line;
        EXPECT_NE(line.find(s.description + " -> " + boardsim::describe_end(s)), std::string::npos) << line;
    }
    // One line too many fails here.
    EXPECT_FALSE(std::getline(list, line)) << line;
}

// A finger held on each spot for n cycles takes n times as long to cover
// the panel; a skipped region is never covered.
TEST(SimFinger, HoldSlowsTheStrokeAndASkippedRegionStaysUntouched) {
    // Returns the cycles used and the nodes still untouched. It ends early once no node is left;
    // otherwise the first value is just `limit`, so callers must look at the second to tell the
    // two apart.
    auto cover = [](boardsim::DeltaStreamConfig config, long limit) {
        boardsim::DeltaStream stream(config);
        std::vector<bool> touched(boardsim::DeltaStream::FRAME_VALUES, false);
        size_t left = touched.size();
        for (long cycle = 0; cycle < limit; ++cycle) {
            const std::vector<int16_t> frame = stream.frame(cycle);
            for (size_t i = 0; i < touched.size(); ++i)
                if (frame[i] < -10 && !touched[i]) {
                    touched[i] = true;
                    --left;
                }
            if (left == 0)
                return std::make_pair(cycle + 1, left);
        }
        return std::make_pair(limit, left);
    };
    boardsim::DeltaStreamConfig normal;
    const long pass = boardsim::DeltaStream(normal).cycles_per_pass();
    // The limit is ten passes, so a result within one pass means the panel was covered and not
    // that the search ran out.
    EXPECT_LE(cover(normal, 10 * pass).first, pass);

    boardsim::DeltaStreamConfig held = normal;
    held.cycles_per_spot = 3;
    EXPECT_EQ(boardsim::DeltaStream(held).cycles_per_pass(), 3 * pass);
    const auto slow = cover(held, 10 * pass);
    EXPECT_EQ(slow.second, 0u);
    // Nodes first reached near the end of a pass now wait for the last third of it. With the
    // default pass of 216 cycles, the held finger has to finish in 433..648.
    EXPECT_GT(slow.first, 2 * pass);
    EXPECT_LE(slow.first, 3 * pass);

    SimOptions options;
    ASSERT_EQ(parse({"--skip-region", "3,4,5,6", "p"}, options), "");
    const boardsim::BoardConfig board = boardsim::board_for(boardsim::BoardConfig{}, options);
    // X 3..5 by Y 4..6 with both ends included is 9 nodes, still untouched after three passes.
    EXPECT_EQ(cover(board.stream, 3 * pass).second, 3u * 3u);
}

// The commands a console obeyed, and the lines it said.
struct Obeyed {
    // Guards `calls`, which the console's callbacks fill while the test body waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;

    // The callbacks copy `record`, which holds a pointer to this object, so an Obeyed must outlive
    // its console. The tests declare it first for that reason.
    boardsim::SimConsole::Commands commands() {
        auto record = [this](std::string what) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                calls.push_back(std::move(what));
            }
            // Notified after the lock is released, so the woken waiter can take it at once.
            changed.notify_all();
        };
        return {[=] { record("unplug"); }, [=] { record("plug"); }, [=] { record("quit"); },
                [=](const std::string &line) { record("say: " + line); }};
    }
    // Waits until at least n calls are recorded, or returns false when the time is up. The
    // condition is checked before sleeping, so calls made earlier are not missed.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock,
                                quillfen::testing::WaitBudget(std::chrono::seconds(10)).budget,
                                [&] { return calls.size() >= n; });
    }
};

TEST(SimConsole, ObeysOneCommandALine) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Obeyed obeyed;
    {
        boardsim::SimConsole console(fds[0], obeyed.commands());
        // Three commands: "u", a "p" among blanks and a carriage return, and "unplug" in full. The
        // empty line asks for nothing, and "x" has no line end yet.
        const std::string typed = "u\n  p \r\n\nunplug\nx";
        ASSERT_EQ(write(fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
        ASSERT_TRUE(obeyed.wait_for(3));
        const std::string rest = "yz\nq\n";  // a line may come in pieces
        ASSERT_EQ(write(fds[1], rest.data(), rest.size()), ssize_t(rest.size()));
        ASSERT_TRUE(obeyed.wait_for(5));
    }
    // Read without the mutex, which relies on the console having been destroyed at the end of the
    // block above.
    ASSERT_EQ(obeyed.calls.size(), 5u);
    EXPECT_EQ(obeyed.calls[0], "unplug");
    EXPECT_EQ(obeyed.calls[1], "plug");
    EXPECT_EQ(obeyed.calls[2], "unplug");
    EXPECT_EQ(obeyed.calls[3].rfind("say: unknown command 'xyz'", 0), 0u) << obeyed.calls[3];
    EXPECT_EQ(obeyed.calls[4], "quit");
    close(fds[0]);
    close(fds[1]);
}

// Standard input at its end (/dev/null), or closed: the console stops
// reading, uses no CPU, and still ends promptly.
TEST(SimConsole, EndOfInputAndAClosedInputStopTheReadingQuietly) {
    const int null_fd = open("/dev/null", O_RDONLY);
    int closed_fd = open("/dev/null", O_RDONLY);
    // Leaves a number that no longer names an open file, as when a program is started with its
    // standard input closed.
    close(closed_fd);
    for (int fd : {null_fd, closed_fd}) {
        Obeyed obeyed;
        // std::clock counts the processor time of the whole process, all threads included.
        // Sleeping adds nothing, while a thread spinning on the dead input for 300 ms would use
        // about 0.3 s and break the limit of 0.1.
        const std::clock_t cpu = std::clock();
        const auto started = std::chrono::steady_clock::now();
        {
            boardsim::SimConsole console(fd, obeyed.commands());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_LT(double(std::clock() - cpu) / CLOCKS_PER_SEC, 0.1) << "fd " << fd;
        // The end of the input is not taken for a "quit".
        EXPECT_TRUE(obeyed.calls.empty());
    }
    close(null_fd);
}

}  // namespace
