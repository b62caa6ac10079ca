// The heap's bounds are set by unpack_payload; its other variables start at zero.

#include "boot/heap.h"

#include "boot/global_addresses.h"
#include "runtime/bytes.h"

void* heap_alloc(int32_t size)
{
    if (size < 0)
        return nullptr;

    uintptr_t& next = *global_address_table.allocation_pointer;
    if (next == 0)
        next = *global_address_table.heap_start;

    const uintptr_t start = align_up(next, 4);
    const uintptr_t end = start + static_cast<uint32_t>(size);
    if (end < next || end >= *global_address_table.heap_end)
        return nullptr;

    next = end;
    ++*global_address_table.allocation_count;
    return pointer_at<void>(start);
}

void heap_free(void* /*allocation*/)
{
    if (--*global_address_table.allocation_count == 0)
        *global_address_table.allocation_pointer = *global_address_table.heap_start;
}
