// libFuzzer entry point for the capture reader and what reads its packets:
// the bridge's conversation, its decoding for people, and a replay board
// answering every OUT report the capture holds.
#include "fuzz/capture_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quillfen::fuzz::run_capture(data, size);
    return 0;
}
