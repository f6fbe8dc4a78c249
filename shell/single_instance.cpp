#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quillfen {

InstanceLock AcquireInstanceLock(const std::string &name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte and has no file behind it.
    if (name.size() + 1 > sizeof(address.sun_path))
        return InstanceLock::Unavailable;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return InstanceLock::Unavailable;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return InstanceLock::Acquired;  // fd stays open until the process ends
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? InstanceLock::AlreadyRunning : InstanceLock::Unavailable;
}

}  // namespace quillfen
