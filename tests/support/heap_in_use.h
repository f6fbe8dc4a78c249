// The bytes the program has allocated and not yet freed, for checks and
// benchmarks that a long run of work keeps its heap bounded. Under a
// sanitizer the sanitizer's allocator serves every allocation and counts
// them itself; otherwise glibc's arenas are summed (mallinfo2).
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (their allocator_interface.h, which
// GCC does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace quillfen::testing {

inline size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace quillfen::testing
