// libFuzzer entry: diagnostic pages checked and unpacked (harness.h, run_diagnostic).
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quillfen::fuzz::run_diagnostic(data, size);
    return 0;
}
