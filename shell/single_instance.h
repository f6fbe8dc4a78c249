// The rule that only one station runs on a machine at a time: a lock named by
// the station's GUID that lives exactly as long as the process holding it.
#pragma once

#include <string>

namespace quillfen {

// The name the station's lock is known by.
constexpr const char *STATION_INSTANCE_NAME = "{023078A3-C1BE-404c-A727-5428AB9F9A7A}";

enum class InstanceLock {
    Acquired,        // this process now holds the lock until it ends
    AlreadyRunning,  // another process holds it
    Unavailable,     // the lock could not be made for another reason
};

// Takes the lock of that name for the rest of the process's life. The lock is
// an abstract-namespace Unix socket bound to the name: machine-wide, like the
// one USB bridge it guards, and released by the kernel when the process ends,
// however it ends. The socket is deliberately never closed.
InstanceLock AcquireInstanceLock(const std::string &name);

}  // namespace quillfen
