// Runs a shell command line for tests that drive the station's programs
// (quillfen-run, quillfen-records, quillfen-sim) as a user would.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A temporary folder of the test's own, removed afterwards. The stations the
// test starts keep their single-instance lock there (XDG_RUNTIME_DIR), so
// that stations of tests running in parallel never meet.
class StationFolder {
public:
    StationFolder() {
        char name[] = "/tmp/quillfen-test-XXXXXX";
        path_ = mkdtemp(name);
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~StationFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    StationFolder(const StationFolder &) = delete;
    StationFolder &operator=(const StationFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &file) const { return path_ + "/" + file; }

private:
    std::string path_;
};

}  // namespace quillfen::testing
