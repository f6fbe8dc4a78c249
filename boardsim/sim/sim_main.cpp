// quillfen-sim: puts a simulated board on an emulated USB bus and runs a
// program under it. The program (and its children) see the board through the
// real libusb and libudev, as if it were plugged in. While the program runs,
// the sim's standard input unplugs and plugs the board (sim_console.h).
//
//   quillfen-sim [--scenario NAME] [--latency-us N] [finger options] [--trace FILE] -- PROGRAM [ARGS...]
//   quillfen-sim --replay CAPTURE [--trace FILE] -- PROGRAM [ARGS...]
//   quillfen-sim --decode CAPTURE
//   quillfen-sim --list-scenarios
#include "boardsim/model/board.h"
#include "boardsim/capture/bridge_capture.h"
#include "boardsim/capture/capture_decode.h"
#include "boardsim/capture/capture_read.h"
#include "boardsim/capture/replay_board.h"
#include "boardsim/model/scenarios.h"
#include "boardsim/sim/sim_console.h"
#include "boardsim/sim/sim_options.h"
#include "boardsim/usbfs/trace_file.h"
#include "boardsim/usbfs/usbfs_device.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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
    PluggedBoard(std::unique_ptr<boardsim::UsbFunction> function, boardsim::UsbfsOptions usb, bool present)
        : function_(std::move(function)), usb_(usb) {
        boardsim::UsbfsBus::instance();
        if (present)
            plug();
    }

    // Plugs the board in: the first time (a scenario that starts without a
    // board on the bus) or back after an unplug.
    void plug() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!device_) {
            device_ = std::make_unique<boardsim::UsbfsDevice>(*function_, usb_);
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
    std::unique_ptr<boardsim::UsbFunction> function_;
    const boardsim::UsbfsOptions usb_;
    mutable std::mutex mutex_;
    std::unique_ptr<boardsim::UsbfsDevice> device_;
};

// The whole file, or nullopt with the reason in *error.
std::optional<std::vector<uint8_t>> read_file(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::string("cannot read it: ") + strerror(errno);
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A capture's packets; nullopt (and one line said) when there are none to use.
std::optional<boardsim::CaptureContents> load_capture(const std::string &path) {
    std::string error;
    const std::optional<std::vector<uint8_t>> bytes = read_file(path, &error);
    if (!bytes) {
        say(path + ": " + error);
        return std::nullopt;
    }
    boardsim::CaptureContents capture = boardsim::read_capture(bytes->data(), bytes->size());
    if (capture.packets.empty() && !capture.error.empty()) {
        say(path + ": " + capture.error);
        return std::nullopt;
    }
    return capture;
}

int decode(const std::string &path) {
    const std::optional<boardsim::CaptureContents> capture = load_capture(path);
    if (!capture)
        return 1;
    std::string error;
    if (!boardsim::find_bridge(capture->packets, &error)) {
        say(path + ": " + error);
        return 1;
    }
    fputs(boardsim::decode_capture(*capture).c_str(), stdout);
    return 0;
}

// The board of a capture; null (and one line said) when it has no bridge.
std::unique_ptr<boardsim::ReplayBoard> replay_board(const std::string &path) {
    const std::optional<boardsim::CaptureContents> capture = load_capture(path);
    if (!capture)
        return nullptr;
    std::string error;
    std::optional<boardsim::BridgeCapture> bridge = boardsim::find_bridge(capture->packets, &error);
    if (!bridge) {
        say(path + ": " + error);
        return nullptr;
    }
    // Reports cut short would be served short: the station would blame a
    // board that sent them whole.
    if (const std::string cut = boardsim::describe_cut(*bridge); !cut.empty()) {
        say(path + ": " + cut + "; a replay needs them whole: capture without a snap length");
        return nullptr;
    }
    if (!capture->error.empty())
        say(path + ": the capture ends early (" + capture->error + "); replaying what it holds");
    for (const std::string &note : bridge->notes)
        say("replay: " + note);
    return std::make_unique<boardsim::ReplayBoard>(std::move(*bridge), say);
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
    case boardsim::SimOptions::Action::Decode:
        return decode(options.decode);
    case boardsim::SimOptions::Action::Run:
        break;
    }

    boardsim::ensure_preloaded(argv);
    install_signal_handling();

    const boardsim::Scenario &scenario = *boardsim::find_scenario(options.scenario);
    std::unique_ptr<boardsim::TraceFile> trace;
    std::unique_ptr<PluggedBoard> board;
    try {
        boardsim::UsbfsOptions usb;
        if (!options.trace.empty()) {
            trace = std::make_unique<boardsim::TraceFile>(options.trace, usb.busnum);
            usb.trace = trace.get();
        }
        if (!options.replay.empty()) {
            std::unique_ptr<boardsim::ReplayBoard> replay = replay_board(options.replay);
            if (!replay)
                return EXIT_CANNOT_RUN;
            usb.latency_us = options.latency_us.value_or(0);
            board = std::make_unique<PluggedBoard>(std::move(replay), usb, true);
        } else {
            auto simulated = std::make_unique<boardsim::Board>(boardsim::board_for(scenario.config, options));
            usb.latency_us = simulated->config().latency_us;
            usb.unplug_at_transfer = simulated->config().unplug_at_transfer;
            const bool present = simulated->config().present;
            board = std::make_unique<PluggedBoard>(std::move(simulated), usb, present);
        }
    } catch (const std::exception &e) {
        say(e.what());
        return EXIT_CANNOT_RUN;
    }
    if (isatty(STDIN_FILENO)) {
        if (options.replay.empty())
            say("scenario '" + scenario.name + "': " + scenario.description +
                (board->plugged() ? "" : " (no board plugged in)"));
        else
            say("replaying the board of " + options.replay);
        say(boardsim::SimConsole::HINT);
    }
    boardsim::SimConsole console(STDIN_FILENO, {[&] { board->unplug(); }, [&] { board->plug(); },
                                                quit_program, say});
    const int status = run(options.program);
    board.reset();  // the board leaves the bus before the trace closes
    return status;
}
