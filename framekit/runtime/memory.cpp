// The engine's allocator: every buffer that crosses the interface comes from here and goes back
// through fk_free, so that host and plug-ins never mix heaps.
#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"

extern "C" {

void* fk_malloc(size_t size) {
    if (size == 0)
        fk_crash("fk_malloc: Allocating 0 bytes!");
    void* block = malloc(size);
    if (!block)
        fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(size));
    return block;
}

void* fk_realloc(void* ptr, size_t size) {
    if (size == 0)
        fk_crash("brealloc: Allocating 0 bytes!");
    void* block = realloc(ptr, size);
    if (!block)
        fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(size));
    return block;
}

void fk_free(void* ptr) {
    free(ptr);
}

void* fk_memdup(const void* ptr, size_t size) {
    void* copy = fk_malloc(size);
    memcpy(copy, ptr, size);
    return copy;
}

}  // extern "C"

namespace fkrt {

void* MallocZero(size_t size) {
    void* block = fk_malloc(size);
    memset(block, 0, size);
    return block;
}

}  // namespace fkrt
