// quillfen-sim run as the operator runs it: command lines, exit statuses, and
// an unmodified libusb program (sim_probe) reaching the board from a child.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn needs it to hand on the environment.
extern char **environ;

namespace {

struct SimRun {
    // The exit status, or 1000 plus the signal number if the simulator itself was killed.
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs quillfen-sim with the arguments to its end; once its output shows
// `marker`, `on_marker` gets its pid.
SimRun run_sim(std::vector<std::string> args, const char *marker = nullptr,
               void (*on_marker)(pid_t) = nullptr) {
    // Inserted before argv is built, because argv points into these strings and an insertion would
    // move them.
    args.insert(args.begin(), QUILLFEN_SIM);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 as
    // 1 and 2 do not inherit the flag and stay open.
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = 0;
    SimRun run;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read below would never see the end of the output.
    close(pipe_fds[1]);
    char buf[512];
    ssize_t n;
    bool marked = false;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) {
        run.output.append(buf, size_t(n));
        // Searches all output so far, as the marker may be split between two reads. `marked` makes
        // the call happen once.
        if (marker != nullptr && !marked && run.output.find(marker) != std::string::npos) {
            marked = true;
            on_marker(pid);
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    // Waiting only after the output has ended keeps the child from blocking on a full pipe.
    waitpid(pid, &status, 0);
    // Exit statuses end at 255, so the 1000 separates a killed simulator (SIGTERM: 1015) from one
    // reporting its program's death (128 + 15 = 143).
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
}

struct SimCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *output;  // expected somewhere in the output
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const SimCase &c, std::ostream *os) { *os << c.name; }

class SimCommandLine : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimCommandLine, ExitsAsExpected) {
    const SimCase &c = GetParam();
    SimRun run = run_sim(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimCommandLine,
    ::testing::Values(
        SimCase{"probe_reaches_the_board", {"--", SIM_PROBE}, 0, "manufacturer 'Kestrova', exchange ok"},
        SimCase{"probe_with_latency", {"--latency-us", "1000", "--", SIM_PROBE}, 0, "exchange ok"},
        SimCase{"no_bridge_on_the_bus", {"--scenario", "no-bridge", "--", SIM_PROBE}, 3, "no bridge"},
        SimCase{"program_status_passes_through", {"--", "/bin/sh", "-c", "exit 7"}, 7, ""},
        SimCase{"killed_program_is_128_plus_signal", {"--", "/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        SimCase{"unknown_scenario", {"--scenario", "nope", "--", "/bin/true"}, 2, "unknown scenario 'nope'"},
        SimCase{"bad_latency", {"--latency-us", "soon", "--", "/bin/true"}, 2, "usage:"},
        SimCase{"unknown_option", {"--fast", "--", "/bin/true"}, 2, "unknown option '--fast'"},
        SimCase{"no_program", {"--scenario", "healthy"}, 2, "no program to run"},
        SimCase{"program_missing", {"--", "/nonexistent/program"}, 127, "cannot run"},
        SimCase{"decode_of_a_missing_file", {"--decode", "/nonexistent.pcapng"}, 1,
                "quillfen-sim: /nonexistent.pcapng: cannot read it"},
        SimCase{"decode_of_a_text_file", {"--decode", "/etc/passwd"}, 1, "not a pcap or pcapng file"},
        SimCase{"replay_of_a_text_file", {"--replay", "/etc/passwd", "--", "/bin/true"}, 127,
                "not a pcap or pcapng file"}),
    [](const ::testing::TestParamInfo<SimCase> &info) { return std::string(info.param.name); });

TEST(Sim, TerminateIsForwardedToTheProgram) {
    // The shell sleeps in the background and waits, because a trap runs only after a foreground
    // command ends but interrupts `wait` at once. "trap set" is the marker, so the signal cannot
    // arrive before the trap exists. The trap kills the sleep, which also holds the output pipe
    // and would keep run_sim reading for 20 seconds.
    SimRun run = run_sim(
        {"--", "/bin/sh", "-c", "trap 'echo got TERM; kill $!; exit 5' TERM; echo trap set; sleep 20 & wait"},
        "trap set", [](pid_t sim) { kill(sim, SIGTERM); });
    // 5 comes from the trap; a program killed by the signal would give 143.
    EXPECT_EQ(run.status, 5) << run.output;
    EXPECT_NE(run.output.find("got TERM"), std::string::npos) << run.output;
}

}  // namespace
