// quillfen-sim: puts a simulated board on an emulated USB bus and runs a
// program under it. The program (and its children) see the board through the
// real libusb and libudev, as if it were plugged in. While the program runs,
// the sim's standard input unplugs and plugs the board (sim_console.h).
//
//   quillfen-sim [--scenario NAME] [--latency-us N] [finger options] -- PROGRAM [ARGS...]
//   quillfen-sim --list-scenarios
#include "boardsim/board.h"
#include "boardsim/scenarios.h"
#include "boardsim/sim_console.h"
#include "boardsim/sim_options.h"
#include "boardsim/usbfs_device.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_CANNOT_RUN = 127;

void say(const std::string &line) { fprintf(stderr, "quillfen-sim: %s\n", line.c_str()); }

// The message, the usage lines and a pointer to --help.
int usage_error(const std::string &message) {
    const std::string usage = boardsim::SIM_USAGE;
    fprintf(stderr, "quillfen-sim: %s\n%s(quillfen-sim --help tells more)\n", message.c_str(),
            usage.substr(0, usage.find("\n\n") + 1).c_str());
    return EXIT_USAGE;
}

// The board and its place on the bus, plugged and unplugged from the console.
class PluggedBoard {
public:
    explicit PluggedBoard(boardsim::BoardConfig config) : board_(std::move(config)) {
        boardsim::UsbfsBus::instance();
        if (board_.config().present)
            plug();
    }

    // Plugs the board in: the first time (a scenario that starts without a
    // board on the bus) or back after an unplug.
    void plug() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_) {
            boardsim::UsbfsOptions usb;
            usb.latency_us = board_.config().latency_us;
            usb.unplug_at_transfer = board_.config().unplug_at_transfer;
            device_ = std::make_unique<boardsim::UsbfsDevice>(board_, usb);
        } else if (!device_->plugged()) {
            device_->replug();
        } else {
            return say("the board is plugged in already");
        }
        say("board plugged in as " + device_->devnode());
    }

    void unplug() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_ || !device_->plugged())
            return say("no board is plugged in");
        device_->unplug();
        say("board unplugged");
    }

    bool plugged() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ && device_->plugged();
    }

private:
    boardsim::Board board_;
    mutable std::mutex mutex_;
    std::unique_ptr<boardsim::UsbfsDevice> device_;
};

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

const int FORWARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void install_signal_handling() {
    struct sigaction action {};
    action.sa_sigaction = forward_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : FORWARDED_SIGNALS)
        sigaction(signal, &action, nullptr);
    // Reading the terminal from the background (under `timeout`, or after
    // `&`) must not stop the sim, whose threads serve the board.
    signal(SIGTTIN, SIG_IGN);
}

void quit_program() {
    say("quitting: ending the program");
    if (child_pid > 0)
        kill(child_pid, SIGTERM);
    else
        held_signal = SIGTERM;
}

// Starts the program with /dev/null as its standard input (the keyboard is
// the sim's) and the default signal dispositions; 0 or an errno.
int spawn(const std::vector<std::string> &program, pid_t *pid) {
    std::vector<char *> argv;
    for (const std::string &arg : program)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : FORWARDED_SIGNALS)
        sigaddset(&defaults, signal);
    sigaddset(&defaults, SIGTTIN);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The program inherits LD_PRELOAD and UMOCKDEV_DIR, which put it on the bus.
    const int error = posix_spawnp(pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// Runs the program to its end; returns its exit status the way a shell does.
int run(const std::vector<std::string> &program) {
    pid_t pid = 0;
    if (const int error = spawn(program, &pid); error != 0) {
        say("cannot run " + program[0] + ": " + strerror(error));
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
    boardsim::SimOptions options;
    const std::string error = boardsim::parse_sim_options(argc, argv, options);
    if (!error.empty())
        return usage_error(error);
    switch (options.action) {
    case boardsim::SimOptions::Action::Help:
        fputs(boardsim::SIM_USAGE, stdout);
        return 0;
    case boardsim::SimOptions::Action::ListScenarios:
        fputs(boardsim::scenario_list().c_str(), stdout);
        return 0;
    case boardsim::SimOptions::Action::Run:
        break;
    }

    boardsim::ensure_preloaded(argv);
    install_signal_handling();

    const boardsim::Scenario &scenario = *boardsim::find_scenario(options.scenario);
    std::unique_ptr<PluggedBoard> board;
    try {
        board = std::make_unique<PluggedBoard>(boardsim::board_for(scenario.config, options));
    } catch (const std::exception &e) {
        say(e.what());
        return EXIT_CANNOT_RUN;
    }
    if (isatty(STDIN_FILENO)) {
        say("scenario '" + scenario.name + "': " + scenario.description +
            (board->plugged() ? "" : " (no board plugged in)"));
        say(boardsim::SimConsole::HINT);
    }
    boardsim::SimConsole console(STDIN_FILENO, {[&] { board->unplug(); }, [&] { board->plug(); },
                                                quit_program, say});
    return run(options.program);
}
