// Runs a shell command line for tests that drive the station's programs
// (quillfen-run, quillfen-records, quillfen-sim) as a user would, or starts
// a program for a test that signals it or waits for it itself.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// Starts args[0] (a path) with args, its standard output and error written
// to outPath ("/dev/null" drops them), in folder when one is given. The
// caller reaps it (waitpid); 126 and 127: it could not change folder or start.
inline pid_t start_program(std::vector<std::string> args, const std::string &outPath,
                           const std::string &folder = "") {
    const pid_t child = fork();
    if (child == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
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
