/*
 * Turns typed lines into calls on the supplied commands, on a background thread. The constructor
 * opens a wake pipe and starts read_loop(), which polls the pipe and the input together and passes
 * each complete line to obey(). The destructor writes to the pipe, joins the thread and then
 * closes both pipe ends; the input descriptor is left open. Whatever the commands use must stay
 * alive until that join.
 */
#include "boardsim/sim/sim_console.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace boardsim {
namespace {

constexpr int BACKGROUND_RETRY_MS = 500;

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

const char SimConsole::HINT[] = "type u + Enter to unplug the board, p + Enter to plug it in, q + Enter to quit";

SimConsole::SimConsole(int fd, Commands commands) : fd_(fd), commands_(std::move(commands)) {
    // On failure wake_ stays at -1 and no thread starts, so the destructor has nothing to join or
    // close.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return;  // no console: the program still runs
    thread_ = std::thread([this] { read_loop(); });
}

SimConsole::~SimConsole() {
    if (thread_.joinable()) {
        const char stop = 0;
        while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void SimConsole::read_loop() {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the input, so a stop request wins over text that is ready.
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents & POLLNVAL)
            return;  // standard input is closed
        char buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n == 0)
            return;  // end of input
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno != EIO)
                return;
            // In the background: wait, unless told to stop meanwhile.
            pollfd wake = {wake_[0], POLLIN, 0};
            // Polling the pipe instead of sleeping lets the destructor cut the wait short.
            if (poll(&wake, 1, BACKGROUND_RETRY_MS) > 0)
                return;
            continue;
        }
        pending.append(buffer, size_t(n));
        // A read may hold several lines or part of one: "u\np" obeys u and keeps p until its
        // newline arrives.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            obey(trimmed(pending.substr(0, end)));
    }
}

void SimConsole::obey(const std::string &line) {
    if (line == "u" || line == "unplug")
        commands_.unplug();
    else if (line == "p" || line == "plug")
        commands_.plug();
    else if (line == "q" || line == "quit")
        commands_.quit();
    else if (!line.empty())
        commands_.say("unknown command '" + line + "': " + HINT);
}

}  // namespace boardsim
