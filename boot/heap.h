// The unpack heap: a bump allocator that is given back only as a whole.
#pragma once

#include <stdint.h>

// 4-byte aligned and not cleared; null if the size is negative or would reach the heap's end.
[[nodiscard]] void* heap_alloc(int32_t size);

// The heap starts over once everything in it has been freed.
void heap_free(void* allocation);
