#include "station/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillfen {
namespace {

constexpr size_t NAME_MAX_LENGTH = 200;

std::string EnvironmentDirectory(const char *variable) {
    const char *value = std::getenv(variable);
    // Only an absolute path: a relative one would depend on the working directory.
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The fallback directory, a name that includes the user id.
std::string FallbackDirectory() {
    std::string base = EnvironmentDirectory("TMPDIR");
    if (base.empty())
        base = "/tmp";
    return base + "/quillfen-" + std::to_string(geteuid());
}

// A directory of this user that nobody else may write to.
bool IsPrivateDirectory(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string InstanceLockPath(const std::string &name) {
    if (name.empty() || name.size() > NAME_MAX_LENGTH || name.find('/') != std::string::npos)
        return std::string();
    std::string directory = EnvironmentDirectory("XDG_RUNTIME_DIR");
    if (directory.empty())
        directory = FallbackDirectory();
    return directory + "/" + name + ".lock";
}

InstanceLock AcquireInstanceLock(const std::string &name) {
    const std::string path = InstanceLockPath(name);
    if (path.empty())
        return InstanceLock::Unavailable;
    const std::string directory = path.substr(0, path.rfind('/'));
    if (EnvironmentDirectory("XDG_RUNTIME_DIR").empty() && mkdir(directory.c_str(), 0700) != 0 &&
        errno != EEXIST)
        return InstanceLock::Unavailable;
    // A directory someone else made or can write to could hold a file they
    // lock: it is not this user's lock.
    if (!IsPrivateDirectory(directory))
        return InstanceLock::Unavailable;

    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLock::Unavailable;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        return InstanceLock::Unavailable;
    }
    fchmod(fd, 0600);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return InstanceLock::Acquired;  // fd stays open until the process ends
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? InstanceLock::AlreadyRunning : InstanceLock::Unavailable;
}

}  // namespace quillfen
