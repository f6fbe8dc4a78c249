// A records store left as a station leaves it, for tests of stores on other
// media: run 1 recorded and closed, then runs 2 and 3 recorded by another
// process that either closes the store (no -wal, no -shm left) or is killed
// (runs 2 and 3 only in the -wal, with the -shm).
#pragma once

#include "records/recording_observer.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/waits.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quillfen::records::testing {

// Empty when the store was left as asked, else what went wrong.
inline std::string leave_store(const std::string &path, bool killed) {
    {
        RecordingObserver first(path, TempStore::station());
        play(first, make_run(1));
        if (first.Failing())
            return "run 1 was not recorded";
    }
    const pid_t child = ::quillfen::testing::fork_test_process();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        bool failed = false;
        {
            RecordingObserver writer(path, TempStore::station());
            play(writer, make_run(2));
            play(writer, make_run(3));
            failed = writer.Failing();
            if (killed && !failed)
                raise(SIGKILL);
        }
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return "waitpid failed";
    if (killed ? !WIFSIGNALED(status) : !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return "runs 2 and 3 were not recorded";
    if (access((path + "-wal").c_str(), F_OK) == 0 ? !killed : killed)
        return killed ? "no -wal was left" : "a -wal was left";
    return "";
}

}  // namespace quillfen::records::testing
