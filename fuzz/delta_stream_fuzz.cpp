// libFuzzer entry: streamed delta reports as the touch test reassembles them (harness.h, run_delta_stream).
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quillfen::fuzz::run_delta_stream(data, size);
    return 0;
}
