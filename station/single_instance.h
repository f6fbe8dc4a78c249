// The rule that only one station runs at a time for a user: a lock named by
// the station's GUID that lives exactly as long as the process holding it.
#pragma once

#include <string>

namespace quillfen {

// The name the station's lock is known by.
constexpr const char *STATION_INSTANCE_NAME = "{023078A3-C1BE-404c-A727-5428AB9F9A7A}";

enum class InstanceLock {
    Acquired,        // this process now holds the lock until it ends
    AlreadyRunning,  // another process of this user holds it
    Unavailable,     // the lock could not be made for another reason
};

// Where the lock of that name lives: "NAME.lock" in a directory only this
// user can reach, $XDG_RUNTIME_DIR when it is set, otherwise
// "quillfen-UID" in $TMPDIR (or /tmp), which AcquireInstanceLock makes with
// mode 0700. Empty when the name cannot be a file name.
std::string InstanceLockPath(const std::string &name);

// Takes the lock of that name for the rest of the process's life: an
// exclusive flock on the lock file (mode 0600), released by the kernel when
// the process ends, however it ends. The file is deliberately never closed.
// A lock file or fallback directory that belongs to someone else is never
// used (Unavailable), so no other user can hold this user's lock.
InstanceLock AcquireInstanceLock(const std::string &name);

}  // namespace quillfen
