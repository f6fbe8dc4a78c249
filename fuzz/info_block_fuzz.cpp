// libFuzzer entry: the information block as read (harness.h, run_info_block).
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quillfen::fuzz::run_info_block(data, size);
    return 0;
}
