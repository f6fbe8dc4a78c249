/*
 * Gets the umockdev library into the process by replacing the process image with itself under a
 * changed environment. An environment variable survives the exec and marks the second run, so a
 * library still absent then ends the program with 127 instead of another round.
 */
#include "boardsim/usbfs/preload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace boardsim {

const char PRELOAD_LIBRARY[] = "libumockdev-preload.so.0";

namespace {
constexpr char REEXEC_GUARD[] = "QUILLFEN_PRELOAD_REEXEC";
}

void ensure_preloaded(char **argv) {
    // RTLD_NOLOAD yields a handle only for a library that is already mapped, so this is a test
    // that loads nothing; dlclose() gives back the reference it took.
    if (void *handle = dlopen(PRELOAD_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(handle);
        unsetenv(REEXEC_GUARD);
        return;
    }
    if (getenv(REEXEC_GUARD) != nullptr) {
        fprintf(stderr, "%s: %s is not loaded even under LD_PRELOAD\n", argv[0], PRELOAD_LIBRARY);
        _exit(127);
    }
    setenv(REEXEC_GUARD, "1", 1);
    std::string preload = PRELOAD_LIBRARY;
    if (const char *old = getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // A sanitizer runtime insists on coming first; the preload library has to.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    execv("/proc/self/exe", argv);
    fprintf(stderr, "%s: cannot re-execute under %s: %s\n", argv[0], PRELOAD_LIBRARY, strerror(errno));
    _exit(127);
}

}  // namespace boardsim
