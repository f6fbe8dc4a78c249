// Runs a shell command line for tests that drive the station's programs
// (quillfen-run, quillfen-records, quillfen-sim) as a user would.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace quillfen::testing {

struct CommandResult {
    int status = -1;  // the exit status; -1 when the command did not exit normally
    std::string out;  // its standard output (the command line decides about standard error)
};

inline CommandResult run_command(const std::string &command) {
    CommandResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quillfen::testing
