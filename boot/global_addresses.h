// The only pointers in Korva's static data. They are linked as if the image lay at address 0;
// the start-up adds the load delta to each before the unpacker runs.
#pragma once

#include "boot/xz/crc32.h"

#include <stdint.h>

struct global_addresses {
    const uint8_t* input_start; // the XZ stream ...
    const uint8_t* input_end;   // ... and the unpacked-size word behind it
    void (*error_halt)(const char* message);
    crc32_lookup* crc32_table;
    uintptr_t* heap_start;
    uintptr_t* heap_end;
    uintptr_t* allocation_pointer;
    int32_t* allocation_count;
};

extern "C" global_addresses global_address_table;
