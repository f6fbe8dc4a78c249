// The umockdev preload library must interpose from a program's first
// instruction for the emulated bus to be seen by libusb and libudev.
#pragma once

namespace boardsim {

// Re-executes the running program with LD_PRELOAD=libumockdev-preload.so.0
// unless that library is already loaded. Returns only when it is; exits with
// 127 if the re-exec fails.
void ensure_preloaded(char **argv);

// The preload library's file name.
extern const char PRELOAD_LIBRARY[];

}  // namespace boardsim
