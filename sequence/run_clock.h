// The clock a run waits on: the self-test's ten-second limit reads `now`, and
// the one-second pauses (after the seventh pass, in Force stop) call `pause`.
// The station uses the steady clock and real sleeps; a fixture may hand the
// sequence a clock that runs faster, so its slow cases cost no wall time.
#pragma once

#include "access/objects.h"

#include <chrono>

namespace quillfen {

// Sleeps the calling thread for `duration` (not an interruption point).
void sleep_pause(std::chrono::milliseconds duration);

struct RunClock {
    TimeSource now = steady_seconds;
    void (*pause)(std::chrono::milliseconds) = sleep_pause;
};

}  // namespace quillfen
