#include "entry/LargeBuffers.h"

#include <malloc.h>

void KeepLargeBuffersInTheHeap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);              // no block gets a mapping of its own (the mapping threshold stops at 32 MiB)
    mallopt(M_TRIM_THRESHOLD, 1 << 30);  // nor is the heap's top handed back
#endif
}
