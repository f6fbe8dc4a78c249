// libFuzzer entry: messages as the drain and the self-test wait handle them (harness.h, run_messages).
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quillfen::fuzz::run_messages(data, size);
    return 0;
}
