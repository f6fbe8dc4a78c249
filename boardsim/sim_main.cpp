// quillfen-sim: puts a simulated board on an emulated USB bus and runs a
// program under it. The program (and its children) see the board through the
// real libusb and libudev, as if it were plugged in.
//
//   quillfen-sim [--scenario NAME] [--latency-us N] -- PROGRAM [ARGS...]
#include "boardsim/board.h"
#include "boardsim/scenarios.h"
#include "boardsim/usbfs_device.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_CANNOT_RUN = 127;

const char USAGE[] =
    "usage: quillfen-sim [--scenario NAME] [--latency-us N] -- PROGRAM [ARGS...]\n"
    "\n"
    "Runs PROGRAM with a simulated touch-panel board on an emulated USB bus.\n"
    "PROGRAM and its children reach the board through libusb and libudev.\n"
    "\n"
    "  --scenario NAME    the board to simulate (default: healthy)\n"
    "  --latency-us N     add N microseconds to every USB transfer, overriding\n"
    "                     the scenario (1000 behaves like a full-speed link)\n"
    "  -h, --help         show this text\n"
    "\n"
    "Exits with PROGRAM's status (128+N if it was killed by signal N).\n";

struct Options {
    enum class Action { Run, Help };
    Action action = Action::Run;
    std::string scenario = "healthy";
    std::optional<int> latency_us;
    std::vector<char *> program;  // null-terminated
};

// Parses the command line; returns an error message, or "" on success.
std::string parse(int argc, char **argv, Options &options) {
    int i = 1;
    auto value_of = [&](const std::string &flag, std::string &value) -> bool {
        std::string arg = argv[i];
        if (arg.size() > flag.size() && arg.compare(0, flag.size() + 1, flag + "=") == 0) {
            value = arg.substr(flag.size() + 1);
            return true;
        }
        if (arg != flag)
            return false;
        if (i + 1 >= argc)
            throw std::string(flag + " needs a value");
        value = argv[++i];
        return true;
    };
    try {
        for (; i < argc; ++i) {
            const std::string arg = argv[i];
            std::string value;
            if (arg == "--") {
                ++i;
                break;
            }
            if (arg == "-h" || arg == "--help") {
                options.action = Options::Action::Help;
                return "";
            }
            if (value_of("--scenario", value)) {
                options.scenario = value;
            } else if (value_of("--latency-us", value)) {
                char *end = nullptr;
                errno = 0;
                long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || errno != 0 || n < 0 || n > INT_MAX)
                    return "--latency-us needs a whole number of microseconds, not '" + value + "'";
                options.latency_us = int(n);
            } else if (!arg.empty() && arg[0] == '-') {
                return "unknown option '" + arg + "'";
            } else {
                break;  // the program starts here
            }
        }
    } catch (const std::string &message) {
        return message;
    }
    if (i >= argc)
        return "no program to run";
    options.program.assign(argv + i, argv + argc);
    options.program.push_back(nullptr);
    return "";
}

int usage_error(const std::string &message) {
    fprintf(stderr, "quillfen-sim: %s\n\n%s", message.c_str(), USAGE);
    return EXIT_USAGE;
}

// The running program; signals sent to quillfen-sim itself go on to it. One
// that comes before the program has started is held until it has.
volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t held_signal = 0;

// Only signals sent to quillfen-sim on purpose (kill, timeout) are passed on:
// those from the terminal already reach the whole foreground process group,
// the program included, and must not arrive twice.
void forward_signal(int signal, siginfo_t *info, void *) {
    if (info->si_code > 0)
        return;
    if (child_pid > 0)
        kill(child_pid, signal);
    else
        held_signal = signal;
}

void install_forwarding() {
    struct sigaction action {};
    action.sa_sigaction = forward_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
}

// Runs the program to its end; returns its exit status the way a shell does.
int run(std::vector<char *> &program) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The program inherits LD_PRELOAD and UMOCKDEV_DIR, which put it on the bus.
    int error = posix_spawnp(&pid, program[0], nullptr, &attributes, program.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        fprintf(stderr, "quillfen-sim: cannot run %s: %s\n", program[0], strerror(error));
        return EXIT_CANNOT_RUN;
    }
    child_pid = pid;
    if (held_signal != 0)
        kill(pid, held_signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("quillfen-sim: waitpid");
            return EXIT_CANNOT_RUN;
        }
    }
    child_pid = 0;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const std::string error = parse(argc, argv, options);
    if (!error.empty())
        return usage_error(error);
    if (options.action == Options::Action::Help) {
        fputs(USAGE, stdout);
        return 0;
    }
    const boardsim::Scenario *scenario = boardsim::find_scenario(options.scenario);
    if (scenario == nullptr) {
        std::string known;
        for (const boardsim::Scenario &s : boardsim::scenarios())
            known += (known.empty() ? "" : ", ") + s.name;
        return usage_error("unknown scenario '" + options.scenario + "' (known: " + known + ")");
    }

    boardsim::ensure_preloaded(argv);
    install_forwarding();

    boardsim::BoardConfig config = scenario->config;
    if (options.latency_us)
        config.latency_us = *options.latency_us;
    boardsim::Board board(config);
    std::unique_ptr<boardsim::UsbfsDevice> device;
    try {
        boardsim::UsbfsBus::instance();
        if (config.present) {
            boardsim::UsbfsOptions usb;
            usb.latency_us = config.latency_us;
            usb.unplug_at_transfer = config.unplug_at_transfer;
            device = std::make_unique<boardsim::UsbfsDevice>(board, usb);
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "quillfen-sim: %s\n", e.what());
        return EXIT_CANNOT_RUN;
    }
    return run(options.program);
}
