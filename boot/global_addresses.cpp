// The table of global addresses, and the variables that are reached through it alone.

#include "boot/global_addresses.h"

#include "boot/halt.h"

// Placed by the linker script.
extern "C" const uint8_t payload[], payload_input_end[];

namespace {

uintptr_t heap_start;
uintptr_t heap_end;
uintptr_t allocation_pointer;
int32_t allocation_count;

} // namespace

[[gnu::section(".global_address_table")]] constinit global_addresses global_address_table = {
    .input_start = payload,
    .input_end = payload_input_end,
    .error_halt = error_halt,
    .crc32_table = &crc32_table,
    .heap_start = &heap_start,
    .heap_end = &heap_end,
    .allocation_pointer = &allocation_pointer,
    .allocation_count = &allocation_count,
};
