// A small tmpfs of the test's own, for stores on a full or read-only file
// system. It is mounted in a private mount namespace of this process, so it
// is never seen outside and goes when the process ends; child processes
// (the tools a test runs) see it too. Mounting needs root (CI runs tests as
// root): Unavailable() says why it cannot be done here, for GTEST_SKIP.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace quillfen::testing {

class ScratchMount {
public:
    // Empty when this process can mount its own file systems, else why not.
    // Moves the process into a mount namespace of its own (once).
    static std::string Unavailable() {
        static const std::string why = [] {
            if (unshare(CLONE_NEWNS) != 0)
                return std::string("cannot make a private mount namespace (unshare: ") +
                       std::strerror(errno) + "); mounting needs root";
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("cannot make mounts private: ") + std::strerror(errno);
            return std::string();
        }();
        return why;
    }

    // A tmpfs of that many bytes; error() is empty when it is mounted.
    explicit ScratchMount(size_t bytes) {
        char pattern[] = "/tmp/quillfen-mount-XXXXXX";
        path_ = mkdtemp(pattern);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    }
    ~ScratchMount() {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
        rmdir(path_.c_str());
    }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &file) const { return path_ + "/" + file; }

    // Empty when done, else why not (a file still open for writing keeps
    // the file system writable).
    std::string RemountReadOnly() {
        if (mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            return "";
        return std::string("remount read-only: ") + std::strerror(errno);
    }

private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace quillfen::testing
