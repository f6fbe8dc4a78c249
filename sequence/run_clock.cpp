/*
 * Supplies the real sleep that RunClock's pause defaults to.
 */
#include "sequence/run_clock.h"

#include <thread>

namespace quillfen {

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace quillfen
