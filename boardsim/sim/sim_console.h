// quillfen-sim's keyboard: one-letter commands read from a file descriptor
// (its standard input) on a thread of its own, while the program runs.
//
//   u  unplug the board     p  plug it (back) in     q  quit
//
// End of input (stdin is /dev/null, a closed pipe or closed altogether) just
// ends the reading. Reading the terminal from a background process group
// fails with EIO when SIGTTIN is ignored (it would stop the whole sim
// otherwise); the console then retries twice a second until it is in front.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace boardsim {

class SimConsole {
public:
    struct Commands {
        std::function<void()> unplug;
        std::function<void()> plug;
        std::function<void()> quit;
        std::function<void(const std::string &)> say;  // a line for the operator
    };

    // Starts reading `fd`; the commands run on the console's thread.
    SimConsole(int fd, Commands commands);
    // Stops reading and waits for the thread; no command runs after it returns.
    ~SimConsole();

    SimConsole(const SimConsole &) = delete;
    SimConsole &operator=(const SimConsole &) = delete;

    static const char HINT[];

private:
    void read_loop();
    void obey(const std::string &line);

    int fd_;
    Commands commands_;
    int wake_[2] = {-1, -1};  // a write to wake_[1] ends read_loop
    std::thread thread_;
};

}  // namespace boardsim
