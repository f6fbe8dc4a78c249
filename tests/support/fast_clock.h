// A run clock for cases whose waits are not what they test: every reading of
// `now` is one second later than the one before, and pauses return at once.
// The self-test's ten-second limit then passes after a dozen polls. The
// access tests hand second_per_reading alone to the self-test wait. Waits
// measure differences between readings, so one count serves every case.
#pragma once

#include "sequence/run_clock.h"

#include <atomic>
#include <chrono>

namespace quillfen::testing {

inline std::chrono::seconds second_per_reading() {
    static std::atomic<long> seconds{0};
    return std::chrono::seconds(++seconds);
}

inline void no_pause(std::chrono::milliseconds) {}

inline RunClock fast_clock() { return RunClock{second_per_reading, no_pause}; }

}  // namespace quillfen::testing
